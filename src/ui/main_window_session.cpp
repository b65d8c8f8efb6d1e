// The File menu's commands on the mapping session as a whole: a new session, saving it encrypted with the
// per-user key, loading a saved one in its place and exporting its rows as CSV or JSON.

#include "core/export_manager.h"
#include "core/i18n.h"
#include "core/session.h"
#include "core/utils/fernet.h"
#include "ui/components/user_prompt.h"
#include "ui/main_window.h"
#include "ui/session_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

namespace velarion::ui {

namespace {

QString failure_text(const std::exception& e) {
    // The decryption's own name for a token it cannot open says nothing to the user: say what it means.
    if (dynamic_cast<const fernet::InvalidToken*>(&e))
        return t(QStringLiteral("main.session_file_unreadable"));
    return QString::fromUtf8(e.what());
}

} // namespace

void MainWindow::on_new_session() {
    if (!confirm(this, t(QStringLiteral("msg.confirm_title")), t(QStringLiteral("msg.confirm_new_session")),
                 QMessageBox::No))
        return;
    controller_->new_session();
}

bool MainWindow::on_save_session() {
    const QString title = t(QStringLiteral("dialog.save_session.title"));
    const Session& session = controller_->session();
    // A bare file name: the dialog opens in the current folder with it proposed.
    const QString default_name = QStringLiteral("session-") + session.id + QStringLiteral(".velsession");
    const QString path =
        save_file_name(this, title, default_name, t(QStringLiteral("dialog.save_session.filter")));
    if (path.isEmpty())
        return false;
    try {
        // The path exactly as chosen: no suffix is added.
        session.save_encrypted(path, get_or_create_session_key());
    } catch (const std::exception& e) {
        critical(this, t(QStringLiteral("msg.error")),
                 QStringLiteral("Impossibile salvare la sessione:\n") + failure_text(e));
        return false;
    } catch (...) {
        critical(this, t(QStringLiteral("msg.error")),
                 QStringLiteral("Impossibile salvare la sessione:\n") +
                     t(QStringLiteral("main.unknown_error")));
        return false;
    }
    controller_->mark_session_saved();
    statusBar()->showMessage(QStringLiteral("\u2713 Sessione salvata: ") + QDir::toNativeSeparators(path),
                             3500);
    return true;
}

void MainWindow::on_load_session() {
    // Rows that were never saved would be lost without a word.
    if (controller_->has_unsaved_mappings()) {
        const QString text =
            t(QStringLiteral("main.load.unsaved"),
              {{QStringLiteral("count"), static_cast<qlonglong>(controller_->session().mapping_count())}});
        if (!confirm(this, t(QStringLiteral("msg.confirm_title")), text, QMessageBox::No))
            return;
    }
    const QString path = open_file_name(this, t(QStringLiteral("dialog.load_session.title")), QString(),
                                        t(QStringLiteral("dialog.save_session.filter")));
    if (path.isEmpty())
        return;
    try {
        // The new session with a new alias provider (the style stored now, the default for an unknown one);
        // the input, its document and the NER language stay as they are.
        controller_->adopt_session(Session::load_encrypted(path, get_or_create_session_key()));
    } catch (const std::exception& e) {
        critical(this, t(QStringLiteral("msg.error")),
                 QStringLiteral("Impossibile caricare la sessione:\n") + failure_text(e));
        return;
    } catch (...) {
        critical(this, t(QStringLiteral("msg.error")),
                 QStringLiteral("Impossibile caricare la sessione:\n") +
                     t(QStringLiteral("main.unknown_error")));
        return;
    }
    statusBar()->showMessage(
        QStringLiteral("\u2713 Sessione caricata: #%1 \u00b7 Mappature: %2")
            .arg(controller_->session().id, QString::number(controller_->session().mapping_count())),
        4000);
}

void MainWindow::on_export_mappings() {
    const QString title = t(QStringLiteral("dialog.export.title"));
    const Session& session = controller_->session();
    if (session.mapping_count() == 0) {
        warn(this, title, t(QStringLiteral("msg.export.empty_session")));
        return;
    }
    const QString filters = QStringList{t(QStringLiteral("dialog.export.filter_csv")),
                                        t(QStringLiteral("dialog.export.filter_json")),
                                        t(QStringLiteral("dialog.export.filter_all"))}
                                .join(QStringLiteral(";;"));
    QString selected_filter;
    const QString path = save_file_name(this, title, QString(), filters, &selected_filter);
    if (path.isEmpty())
        return;
    // JSON for a ".json" name in any case, or under the filter that names JSON; CSV otherwise.
    const bool json = QFileInfo(path).suffix().toLower() == QStringLiteral("json") ||
                      selected_filter.contains(QStringLiteral("JSON"));
    try {
        if (json)
            ExportManager::export_to_json(session, path);
        else
            ExportManager::export_to_csv(session, path);
    } catch (const std::exception& e) {
        critical(this, title,
                 t(QStringLiteral("msg.export.error"), {{QStringLiteral("error"), failure_text(e)}}));
        return;
    } catch (...) {
        critical(this, title,
                 t(QStringLiteral("msg.export.error"),
                   {{QStringLiteral("error"), t(QStringLiteral("main.unknown_error"))}}));
        return;
    }
    inform(this, title, t(QStringLiteral("msg.export.success"), {{QStringLiteral("path"), path}}));
}

} // namespace velarion::ui
