// The update check and installer download threads, and the controller the main window forwards to.
#include "ui/updater.h"

#include "core/app_meta.h"
#include "core/language_manager.h"
#include "core/settings_store.h"
#include "core/update_check.h"
#include "core/update_package.h"
#include "core/utils/logging.h"
#include "ui/components/user_prompt.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QWidget>

namespace velarion::ui {

namespace {

const logging::Logger& updater_log() {
    return logging::get_logger(QStringLiteral("ui.updater"));
}

// The model variant the service is asked about: the selected variant of the recognition language, "light"
// when there is none or it cannot be read.
QString variant_key_for_check() {
    QString variant = QStringLiteral("light");
    try {
        QString language =
            app_settings()->value(settings_keys::NER_LANGUAGE_OVERRIDE, QStringLiteral("it")).toString();
        if (language.isEmpty())
            language = QStringLiteral("it");
        if (const auto selected = get_selected_variant(language))
            variant = selected->variant_key;
    } catch (...) {
        // No variant known: the check goes on with "light".
    }
    return variant;
}

} // namespace

UpdateCheckerThread::UpdateCheckerThread(QString api_url, QString current_version, QString variant,
                                         bool manual_check, QObject* parent)
    : QThread(parent), api_url_(std::move(api_url)), current_version_(std::move(current_version)),
      variant_(std::move(variant)), manual_check_(manual_check) {}

void UpdateCheckerThread::run() {
    if (api_url_.isEmpty()) {
        updater_log().error(
            QStringLiteral("Controllo aggiornamenti saltato: UPDATE_API_URL non configurato."));
        if (manual_check_)
            emit error_occurred(QStringLiteral("URL aggiornamenti non configurato."));
        return;
    }
    http::Reply http;
    try {
        http = updates::fetch_update_info(updates::update_query_url(api_url_, variant_), &cancelled_);
    } catch (const std::exception& e) {
        if (cancelled_)
            return; // given up at the window's close
        const QString error = QString::fromStdString(e.what());
        updater_log().error(QStringLiteral("Errore controllo aggiornamenti: %1").arg(error));
        if (manual_check_)
            emit error_occurred(
                QStringLiteral("Impossibile contattare il server degli aggiornamenti:\n%1").arg(error));
        return;
    }
    if (cancelled_)
        return;
    const updates::UpdateReply reply = updates::read_update_reply(http.status, http.body, current_version_);
    switch (reply.kind) {
    case updates::UpdateReply::Kind::Newer:
        emit update_available(reply.version, reply.notes, reply.download_url);
        return;
    case updates::UpdateReply::Kind::NotNewer:
        if (manual_check_)
            emit up_to_date(current_version_);
        return;
    case updates::UpdateReply::Kind::NotComparable:
        updater_log().error(QStringLiteral("Errore parsing versione: %1").arg(reply.error));
        if (manual_check_)
            emit error_occurred(
                QStringLiteral(
                    "Impossibile confrontare la versione installata (%1) con quella disponibile:\n%2")
                    .arg(current_version_, reply.error));
        return;
    case updates::UpdateReply::Kind::Invalid:
        updater_log().error(QStringLiteral("Errore controllo aggiornamenti: %1").arg(reply.error));
        if (manual_check_)
            emit error_occurred(
                QStringLiteral("Impossibile contattare il server degli aggiornamenti:\n%1").arg(reply.error));
        return;
    }
}

DownloadUpdateThread::DownloadUpdateThread(QString download_url, QString base_dir, QObject* parent)
    : QThread(parent), download_url_(std::move(download_url)), base_dir_(std::move(base_dir)) {}

void DownloadUpdateThread::run() {
    const QString base = base_dir_.isEmpty() ? QDir::tempPath() : base_dir_;
    QTemporaryDir folder(QDir(base).filePath(QStringLiteral("velarion-update-XXXXXX")));
    if (!folder.isValid()) {
        const QString error =
            QStringLiteral("impossibile creare una cartella in '%1': %2").arg(base, folder.errorString());
        updater_log().error(QStringLiteral("Errore download aggiornamento: %1").arg(error));
        emit error_occurred(error);
        return;
    }
    const QString path = folder.filePath(updates::installer_file_name(download_url_));
    try {
        const auto result = updates::download_package(
            download_url_, path,
            [this](std::int64_t done, std::int64_t total) { emit progress(done, total); }, cancelled_);
        // A cancelled download keeps its partial file; a completed one has been verified.
        folder.setAutoRemove(false);
        if (result == updates::DownloadResult::Completed)
            emit download_complete(path);
    } catch (const std::exception& e) {
        const QString error = QString::fromStdString(e.what());
        updater_log().error(QStringLiteral("Errore download aggiornamento: %1").arg(error));
        emit error_occurred(error);
    }
}

QProgressDialog* make_update_progress_dialog(QWidget* parent) {
    auto* dialog = new QProgressDialog(QStringLiteral("Scaricamento aggiornamento in corso..."),
                                       QStringLiteral("Annulla"), 0, 100, parent);
    dialog->setWindowTitle(QStringLiteral("Aggiornamento"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    // The dialog stays until the download ends: reaching the maximum must not hide or reset it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    return dialog;
}

UpdateController::UpdateController(QWidget* window, QString api_url)
    : QObject(window), window_(window), api_url_(std::move(api_url)),
      open_package_(updates::open_with_desktop_handler), exit_application_(&QCoreApplication::exit) {}

UpdateController::~UpdateController() {
    shutdown();
}

QString UpdateController::configured_api_url() {
    return updates::configured_update_api_url();
}

void UpdateController::check_for_updates(bool manual) {
    if (update_checker_ && update_checker_->isRunning())
        return;
    if (update_checker_)
        retire(update_checker_);
    auto* checker =
        new UpdateCheckerThread(api_url_, app_version_from_env(), variant_key_for_check(), manual, this);
    update_checker_ = checker;
    connect(checker, &UpdateCheckerThread::update_available, this, &UpdateController::on_update_available);
    connect(checker, &UpdateCheckerThread::up_to_date, this, &UpdateController::on_update_up_to_date);
    connect(checker, &UpdateCheckerThread::error_occurred, this, &UpdateController::on_update_error);
    checker->start();
}

void UpdateController::on_update_available(const QString& version, const QString& notes,
                                           const QString& download_url) {
    QString text = QStringLiteral("E' disponibile la versione %1 di Velarion!\n\n").arg(version);
    if (!notes.isEmpty())
        text += QStringLiteral("Novità:\n%1\n\n").arg(notes);
    text += QStringLiteral("Vuoi scaricare e installare l'aggiornamento ora?");
    if (ask(window_, QStringLiteral("Aggiornamento disponibile"), text) == QMessageBox::Yes)
        start_update_download(download_url);
}

void UpdateController::on_update_up_to_date(const QString& current_version) {
    inform(window_, QStringLiteral("Aggiornamenti"),
           QStringLiteral("Stai già utilizzando l'ultima versione disponibile (%1).").arg(current_version));
}

void UpdateController::on_update_error(const QString& error) {
    warn(window_, QStringLiteral("Errore aggiornamenti"), error);
}

void UpdateController::start_update_download(const QString& download_url) {
    if (downloader_)
        retire(downloader_);
    if (download_progress_)
        download_progress_->deleteLater();
    auto* dialog = make_update_progress_dialog(window_);
    download_progress_ = dialog;

    auto* downloader = new DownloadUpdateThread(download_url, download_base_dir_, this);
    downloader_ = downloader;
    connect(downloader, &DownloadUpdateThread::progress, this, &UpdateController::on_download_progress);
    connect(downloader, &DownloadUpdateThread::download_complete, this,
            &UpdateController::on_download_complete);
    connect(downloader, &DownloadUpdateThread::error_occurred, this, &UpdateController::on_download_error);
    connect(dialog, &QProgressDialog::canceled, downloader, &DownloadUpdateThread::cancel,
            Qt::DirectConnection);
    dialog->setValue(0);
    downloader->start();
}

void UpdateController::on_download_progress(qint64 downloaded, qint64 total) {
    if (!download_progress_)
        return;
    const auto [value, maximum] = updates::progress_bar_values(downloaded, total);
    if (maximum > 0) {
        download_progress_->setMaximum(maximum);
        download_progress_->setValue(value);
    } else {
        download_progress_->setMaximum(0);
    }
}

void UpdateController::on_download_complete(const QString& dest_path) {
    // Hidden, not closed: closing a progress dialog reports a cancel, and the download has already ended.
    if (download_progress_)
        download_progress_->hide();
    if (ask(window_, QStringLiteral("Download completato"),
            QStringLiteral("Il download è completato. Il programma verrà chiuso per completare "
                           "l'installazione. Procedere?")) == QMessageBox::Yes)
        run_installer_and_exit(dest_path);
}

void UpdateController::run_installer_and_exit(const QString& installer_path) {
    const updates::HandOver result = updates::hand_over_package(installer_path, open_package_);
    if (result.outcome == updates::HandOver::Outcome::Started) {
        exit_application_(0);
        return;
    }
    updater_log().error(QStringLiteral("Impossibile avviare l'installer: %1").arg(result.error));
    const QString path = QDir::toNativeSeparators(installer_path);
    if (result.outcome == updates::HandOver::Outcome::NotVerified)
        warn(window_, QStringLiteral("Aggiornamento"),
             QStringLiteral(
                 "Il pacchetto dell'aggiornamento non ha superato la verifica ed è stato eliminato:\n%1")
                 .arg(result.error));
    else
        warn(window_, QStringLiteral("Aggiornamento"),
             QStringLiteral("Impossibile avviare l'installazione dell'aggiornamento:\n%1\n\n"
                            "Il pacchetto verificato si trova in:\n%2")
                 .arg(result.error, path));
}

void UpdateController::on_download_error(const QString& error) {
    if (download_progress_)
        download_progress_->hide();
    critical(window_, QStringLiteral("Errore Download"),
             QStringLiteral("Impossibile scaricare l'aggiornamento:\n%1").arg(error));
}

void UpdateController::shutdown(std::chrono::milliseconds wait) {
    if (download_progress_) {
        if (downloader_)
            disconnect(download_progress_, nullptr, downloader_, nullptr);
        download_progress_->close();
    }
    QList<QThread*> threads;
    if (update_checker_) {
        disconnect(update_checker_, nullptr, this, nullptr);
        update_checker_->cancel();
        threads.append(update_checker_);
    }
    if (downloader_) {
        disconnect(downloader_, nullptr, this, nullptr);
        downloader_->cancel();
        threads.append(downloader_);
    }
    const QDeadlineTimer deadline(wait);
    for (QThread* thread : threads) {
        thread->wait(deadline);
        retire(thread);
    }
    update_checker_.clear();
    downloader_.clear();
}

// A thread that is replaced or given up: deleted now when it has ended, else detached from the controller (so
// that nothing waits for it) and deleted when it ends. Its signals no longer reach the controller.
void UpdateController::retire(QThread* thread) {
    disconnect(thread, nullptr, this, nullptr);
    if (!thread->isRunning()) {
        thread->deleteLater();
        return;
    }
    if (auto* checker = qobject_cast<UpdateCheckerThread*>(thread))
        checker->cancel();
    if (auto* downloader = qobject_cast<DownloadUpdateThread*>(thread))
        downloader->cancel();
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // It may have ended before the connection was made.
    if (thread->isFinished())
        thread->deleteLater();
}

} // namespace velarion::ui
