// The update check and installer download as background work, and the controller the main window forwards
// to.
#include "ui/updater.h"

#include "core/app_meta.h"
#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/settings_store.h"
#include "core/update_check.h"
#include "core/update_package.h"
#include "core/utils/logging.h"
#include "ui/components/background_task.h"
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
    // The fallback is in place before anything can throw, so the function returns a usable key
    // whichever step below fails.
    QString variant = QStringLiteral("light");
    try {
        QString language =
            app_settings()->value(settings_keys::NER_LANGUAGE_OVERRIDE, QStringLiteral("it")).toString();
        // A setting stored as empty text does not trigger the default passed to value(), so the
        // same fallback is applied here.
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

// Works through early returns: address missing, request failed, cancelled, then the verdict on the
// reply. An outcome left untouched has kind Nothing, which is how an automatic check stays silent
// unless there is a newer version.
UpdateCheckOutcome run_update_check(const QString& api_url, const QString& current_version,
                                    const QString& variant, bool manual_check,
                                    const std::atomic<bool>& cancel) {
    using Kind = UpdateCheckOutcome::Kind;
    UpdateCheckOutcome outcome;
    // Fills in the error only for a manual check; for an automatic one it hands back the untouched
    // outcome, so callers can return the result either way.
    const auto error = [&outcome, manual_check](const QString& message) {
        if (manual_check)
            outcome = {Kind::Error, {}, {}, {}, message};
        return outcome;
    };
    if (api_url.isEmpty()) {
        // No address is the usual configuration, not a failure.
        updater_log().info(
            QStringLiteral("Controllo aggiornamenti saltato: UPDATE_API_URL non configurato."));
        return error(QStringLiteral("URL aggiornamenti non configurato."));
    }
    http::Reply http;
    try {
        http = updates::fetch_update_info(updates::update_query_url(api_url, variant), &cancel);
    } catch (const std::exception& e) {
        // With the flag set, the exception is taken as the effect of giving up and is neither
        // logged nor shown.
        if (cancel)
            return outcome; // given up at the window's close
        const QString message = QString::fromStdString(e.what());
        updater_log().error(QStringLiteral("Errore controllo aggiornamenti: %1").arg(message));
        return error(
            QStringLiteral("Impossibile contattare il server degli aggiornamenti:\n%1").arg(message));
    }
    // The flag can also be set while a reply comes in normally; the answer is then dropped before
    // it is read.
    if (cancel)
        return outcome;
    const updates::UpdateReply reply = updates::read_update_reply(http.status, http.body, current_version);
    switch (reply.kind) {
    case updates::UpdateReply::Kind::Newer:
        return {Kind::Newer, reply.version, reply.notes, reply.download_url, {}};
    case updates::UpdateReply::Kind::NotNewer:
        // Carries the running version, not one from the reply, because that is the number shown to
        // the user.
        if (manual_check)
            outcome = {Kind::UpToDate, current_version, {}, {}, {}};
        return outcome;
    case updates::UpdateReply::Kind::NotComparable:
        updater_log().error(QStringLiteral("Errore parsing versione: %1").arg(reply.error));
        if (manual_check)
            outcome = {Kind::NotComparable, current_version, {}, {}, reply.error};
        return outcome;
    case updates::UpdateReply::Kind::Invalid:
        updater_log().error(QStringLiteral("Errore controllo aggiornamenti: %1").arg(reply.error));
        return error(
            QStringLiteral("Impossibile contattare il server degli aggiornamenti:\n%1").arg(reply.error));
    }
    return outcome;
}

UpdateDownloadOutcome download_update(const QString& download_url, const QString& base_dir,
                                      const std::function<void(qint64, qint64)>& progress,
                                      const std::atomic<bool>& cancel) {
    using Kind = UpdateDownloadOutcome::Kind;
    // Both failure exits go through here, so a failure is logged and returned with an empty path.
    const auto failed = [](const QString& error) {
        updater_log().error(QStringLiteral("Errore download aggiornamento: %1").arg(error));
        return UpdateDownloadOutcome{Kind::Failed, {}, error};
    };
    const QString base = base_dir.isEmpty() ? QDir::tempPath() : base_dir;
    // Qt replaces the six X characters with random ones and creates the folder at once. Until
    // auto-removal is switched off below, leaving this function deletes the folder, so a download
    // that throws takes its partial file with it.
    QTemporaryDir folder(QDir(base).filePath(QStringLiteral("velarion-update-XXXXXX")));
    if (!folder.isValid())
        return failed(
            QStringLiteral("impossibile creare una cartella in '%1': %2").arg(base, folder.errorString()));
    const QString path = folder.filePath(updates::installer_file_name(download_url));
    try {
        const auto result = updates::download_package(
            download_url, path, [&progress](std::int64_t done, std::int64_t total) { progress(done, total); },
            cancel);
        // A cancelled download keeps its partial file; a completed one has been verified.
        folder.setAutoRemove(false);
        if (result == updates::DownloadResult::Completed)
            return {Kind::Completed, path, {}};
        return {Kind::Cancelled, {}, {}};
    } catch (const std::exception& e) {
        return failed(QString::fromStdString(e.what()));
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
    // Shown now, through the dialog's own showing, which its timer then leaves alone: left to the timer, a
    // download that ends before it fires would see its dialog come up after the outcome, and stay.
    QMetaObject::invokeMethod(dialog, "forceShow", Qt::DirectConnection);
    return dialog;
}

// The window owns the controller as its QObject parent and is also the parent of the prompts. The
// opener and the exit function start with their desktop defaults until a setter replaces them.
UpdateController::UpdateController(QWidget* window, QString api_url)
    : QObject(window), window_(window), api_url_(std::move(api_url)),
      open_package_(updates::open_with_desktop_handler), exit_application_(&QCoreApplication::exit) {}

// After an explicit shutdown() the task pointers are already null, so this call waits for nothing.
// Without one it may block for the default three seconds.
UpdateController::~UpdateController() {
    shutdown();
}

QString UpdateController::configured_api_url() {
    return updates::configured_update_api_url();
}

void UpdateController::check_for_updates(bool manual) {
    if (check_ && check_->is_running())
        return;
    // The captures are evaluated here, in the caller's thread: version, settings and variant are
    // read before the work starts, and the work uses its own copies without touching the
    // controller.
    auto work = [api_url = api_url_, version = app_version_from_env(), variant = variant_key_for_check(),
                 manual](TaskControl& control) {
        return run_update_check(api_url, version, variant, manual, control.cancel_flag());
    };
    auto done = [this](TaskResult<UpdateCheckOutcome>& result) {
        if (result.cancelled || !result.value)
            return;
        const UpdateCheckOutcome& outcome = *result.value;
        switch (outcome.kind) {
        case UpdateCheckOutcome::Kind::Newer:
            on_update_available(outcome.version, outcome.notes, outcome.download_url);
            return;
        case UpdateCheckOutcome::Kind::UpToDate:
            on_update_up_to_date(outcome.version);
            return;
        case UpdateCheckOutcome::Kind::Error:
            on_update_error(outcome.message);
            return;
        case UpdateCheckOutcome::Kind::NotComparable:
            on_update_error(
                t(QStringLiteral("update.not_comparable"), {{QStringLiteral("current"), outcome.version},
                                                            {QStringLiteral("error"), outcome.message}}));
            return;
        case UpdateCheckOutcome::Kind::Nothing:
            return;
        }
    };
    check_ = BackgroundTask::start(this, std::move(work), std::move(done));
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

// The order matters: the previous task is retired before its dialog goes, the new dialog is stored
// before the task can report progress, and the signals are connected before the first setValue().
void UpdateController::start_update_download(const QString& download_url) {
    retire(download_);
    if (download_progress_)
        download_progress_->deleteLater();
    auto* dialog = make_update_progress_dialog(window_);
    download_progress_ = dialog;
    // Address and folder are copied, so a later set_download_base_dir() affects only the next
    // download.
    auto work = [download_url, base_dir = download_base_dir_](TaskControl& control) {
        return download_update(
            download_url, base_dir, [&control](qint64 done, qint64 total) { control.progress(done, total); },
            control.cancel_flag());
    };
    // Unlike the check, this does not look at result.cancelled: the outcome's kind decides, so a
    // delivered outcome of a download that completed despite a late cancel is still offered for
    // installation.
    auto done = [this](TaskResult<UpdateDownloadOutcome>& result) {
        if (!result.value)
            return;
        const UpdateDownloadOutcome& outcome = *result.value;
        if (outcome.kind == UpdateDownloadOutcome::Kind::Completed)
            on_download_complete(outcome.path);
        else if (outcome.kind == UpdateDownloadOutcome::Kind::Failed)
            on_download_error(outcome.error);
        // Cancelled: the dialog has closed itself; nothing is said.
    };
    download_ = BackgroundTask::start(this, std::move(work), std::move(done));
    connect(download_, &BackgroundTask::progressed, this,
            [this](qint64 downloaded, qint64 total) { on_download_progress(downloaded, total); });
    // Cancelling only asks the work to stop, which it notices through the flag it was given. With
    // the task as receiver, Qt drops the connection when the task is deleted.
    connect(dialog, &QProgressDialog::canceled, download_, &BackgroundTask::cancel);
    // Comes last because setValue() on a modal dialog processes pending events, which may already
    // run the slots connected above.
    dialog->setValue(0);
}

void UpdateController::on_download_progress(qint64 downloaded, qint64 total) {
    if (!download_progress_)
        return;
    const auto [value, maximum] = updates::progress_bar_values(downloaded, total);
    if (maximum > 0) {
        // The maximum goes first so that the value lies within the range when it is set.
        // setValue() may process events, so nothing follows it.
        download_progress_->setMaximum(maximum);
        download_progress_->setValue(value);
    } else {
        // Minimum and maximum both at 0 make Qt show a busy bar instead of a percentage.
        download_progress_->setMaximum(0);
    }
}

// The window-modal progress dialog is hidden first, so it does not stay up beside the question. On
// any answer but Yes the package remains in its folder, and nothing here starts it later.
void UpdateController::on_download_complete(const QString& dest_path) {
    hide_download_progress();
    if (ask(window_, QStringLiteral("Download completato"),
            QStringLiteral("Il download è completato. Il programma verrà chiuso per completare "
                           "l'installazione. Procedere?")) == QMessageBox::Yes)
        run_installer_and_exit(dest_path);
}

void UpdateController::run_installer_and_exit(const QString& installer_path) {
    const updates::HandOver result = updates::hand_over_package(installer_path, open_package_);
    if (result.outcome == updates::HandOver::Outcome::Started) {
        // By default this is QCoreApplication::exit, which only tells the event loop to stop, so
        // control still comes back here and the return is needed to skip the failure messages.
        exit_application_(0);
        return;
    }
    updater_log().error(QStringLiteral("Impossibile avviare l'installer: %1").arg(result.error));
    const QString path = QDir::toNativeSeparators(installer_path);
    // This message gives no path, since a package that fails verification is removed and there is
    // no file to point to.
    if (result.outcome == updates::HandOver::Outcome::NotVerified)
        warn(window_, QStringLiteral("Aggiornamento"),
             t(QStringLiteral("update.not_verified"), {{QStringLiteral("error"), result.error}}));
    else
        warn(window_, QStringLiteral("Aggiornamento"),
             t(QStringLiteral("update.cannot_start"),
               {{QStringLiteral("error"), result.error}, {QStringLiteral("path"), path}}));
}

void UpdateController::hide_download_progress() {
    if (!download_progress_)
        return;
    // Hidden, not closed: closing a progress dialog reports a cancel, and the download has already ended.
    download_progress_->hide();
}

void UpdateController::on_download_error(const QString& error) {
    hide_download_progress();
    critical(window_, QStringLiteral("Errore Download"),
             QStringLiteral("Impossibile scaricare l'aggiornamento:\n%1").arg(error));
}

// Closes the dialog, then cancels, waits for and retires each task, so that no outcome raises a
// prompt on a closing window. Calling it again is harmless to the tasks, as both pointers are null
// by then.
void UpdateController::shutdown(std::chrono::milliseconds wait) {
    if (download_progress_) {
        // Closing the dialog emits canceled. Disconnecting it first leaves the cancelling to the
        // loop below.
        if (download_)
            disconnect(download_progress_, nullptr, download_, nullptr);
        download_progress_->close();
    }
    // One deadline covers both tasks: if the check uses 1000 of 3000 ms, the download gets at most
    // 2000. Once the time is used up, the wait is 0 and the task is retired at once.
    const QDeadlineTimer deadline(wait);
    for (QPointer<BackgroundTask>* task : {&check_, &download_}) {
        if (!*task)
            continue;
        (*task)->cancel();
        (*task)->wait_for_work(std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));
        retire(*task);
    }
}

// A task that is replaced or given up: cancelled and forgotten. Its work ends by itself on the pool with what
// it holds, and its outcome reaches no one.
void UpdateController::retire(QPointer<BackgroundTask>& task) {
    if (!task)
        return;
    // The cancel has to come before the delete, while the task object still exists to pass it on
    // to the work.
    task->cancel();
    delete task.data();
    task.clear();
}

} // namespace velarion::ui
