// The Tools and Help commands: the preferences dialog with what follows an accepted dialog (the setup
// wizard when something is still missing, the offer to delete obsolete models, the rebuilt detector, the
// saved NER language, the status line), the setup wizard on demand, the filter log viewer and About.

#include "core/app_meta.h"
#include "core/filters_logger.h"
#include "core/i18n.h"
#include "core/models_manager_install.h"
#include "ui/components/background_task.h"
#include "ui/components/user_prompt.h"
#include "ui/main_window.h"
#include "ui/preferences/dialog.h"
#include "ui/session_controller.h"
#include "ui/setup_wizard/download_runner.h"
#include "ui/setup_wizard/steps/ner_models.h"
#include "ui/setup_wizard/wizard.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QUrl>

namespace velarion::ui {

void MainWindow::build_tools_menu() {
    QMenu* tools = menuBar()->addMenu(t(QStringLiteral("menu.tools")));
    preferences_action_ = new QAction(t(QStringLiteral("menu.preferences")), this);
    // No menu role: the entry stays in this menu on every platform.
    preferences_action_->setMenuRole(QAction::NoRole);
    connect(preferences_action_, &QAction::triggered, this, [this] { on_preferences(); });
    tools->addAction(preferences_action_);
    tools->addSeparator();
    run_setup_action_ = new QAction(t(QStringLiteral("menu.run_setup")), this);
    connect(run_setup_action_, &QAction::triggered, this, [this] { on_run_setup(); });
    tools->addAction(run_setup_action_);
    tools->addSeparator();
    auto* view_logs_action = new QAction(QStringLiteral("Visualizza Log Filtri"), this);
    connect(view_logs_action, &QAction::triggered, this, [this] { on_view_logs(); });
    tools->addAction(view_logs_action);
}

MainWindow::ToolServices MainWindow::real_tool_services() {
    return {[] { return get_obsolete_installed_models(); },
            [](const QString& name) { return remove_model(name); },
            [](const QUrl& url) { return QDesktopServices::openUrl(url); }};
}

preferences::LanguageSetupFlow MainWindow::language_setup_flow() {
    preferences::LanguageSetupFlow flow;
    flow.run_language_wizard = [](QWidget* parent) {
        SetupWizard wizard(parent, true);
        return wizard.exec() == QDialog::Accepted;
    };
    flow.pending_tasks = [] {
        QList<preferences::PendingTask> pending;
        for (const SetupTask& task : setup_services().build_tasks())
            pending.append({task.name, task.size_mb});
        return pending;
    };
    flow.run_pending_tasks = [](QWidget* parent) {
        return run_tasks_dialog(setup_services().build_tasks(), parent);
    };
    return flow;
}

void MainWindow::on_preferences() {
    preferences::PreferencesServices services;
    services.language_setup = language_setup_flow();
    {
        preferences::PreferencesDialog dialog(this, QStringLiteral("anonymization"),
                                              preferences::complete(std::move(services)));
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    if (SetupWizard::needs_wizard()) {
        // However the wizard ends, the detector follows what is installed now.
        SetupWizard wizard(this);
        wizard.exec();
    }
    try {
        check_and_cleanup_obsolete_models();
    } catch (const std::exception& e) {
        // The models stay where they are; the detector still follows the new preferences.
        warn(this, t(QStringLiteral("msg.warning")),
             t(QStringLiteral("main.cleanup_failed"),
               {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
    }
    rebuild_detector();
}

void MainWindow::rebuild_detector() {
    auto work = [](TaskControl&) {
        PresidioDetector::reload();
        return PresidioDetector::instance();
    };
    auto done = [this](TaskResult<PresidioDetector>& result) {
        if (result.error) {
            // The shared detector and the window's stay as they were; the user can go on working with them.
            critical(
                this, t(QStringLiteral("msg.error")),
                t(QStringLiteral("main.reload_failed"), {{QStringLiteral("error"), result.error_text()}}));
            return;
        }
        controller_->set_detector(*result.value);
        controller_->apply_saved_ner_language();
    };
    BackgroundTask* task = BackgroundTask::start(this, std::move(work), std::move(done));
    show_busy_indicator(this, task, t(QStringLiteral("main.busy.reload_models")));
}

void MainWindow::on_run_setup() {
    SetupWizard wizard(this);
    wizard.exec();
}

void MainWindow::check_and_cleanup_obsolete_models() {
    const QList<ModelInfo> obsolete = tool_services_.obsolete_models();
    if (obsolete.isEmpty())
        return;
    long long total_mb = 0;
    QStringList lines;
    for (const ModelInfo& model : obsolete) {
        total_mb += model.size_mb;
        lines << QStringLiteral("  \u2022 %1 (~%2 MB)").arg(model.name, QString::number(model.size_mb));
    }
    // The question follows the preferences, with or without a download before it: it names none.
    const QString text = QStringLiteral("Alcuni modelli linguistici installati non sono più in uso.\n\n"
                                        "Vuoi rimuovere i seguenti vecchi modelli per liberare circa ") +
                         QString::number(total_mb) + QStringLiteral(" MB di spazio su disco?\n\n") +
                         lines.join(u'\n');
    if (ask(this, QStringLiteral("Velarion - Pulizia Modelli"), text, QMessageBox::Yes | QMessageBox::No,
            QMessageBox::Yes) != QMessageBox::Yes)
        return;
    int removed = 0;
    for (const ModelInfo& model : obsolete)
        if (tool_services_.remove_model(model.name)) // a failure is logged and only lowers the count
            ++removed;
    if (removed > 0)
        inform(this, QStringLiteral("Pulizia completata"),
               QStringLiteral("%1 vecchi modelli rimossi con successo.").arg(removed));
}

void MainWindow::on_view_logs() {
    const QString path = get_filters_log_path();
    if (!QFileInfo(path).isFile()) {
        inform(this, QStringLiteral("Log non trovato"),
               QStringLiteral("Il file di log dei filtri non è ancora stato generato (nessuna esclusione "
                              "registrata)."));
        return;
    }
    // Only this file, never its rotated copies; when no application takes it, the user learns where it is.
    if (!tool_services_.open_url(QUrl::fromLocalFile(path)))
        inform(this, QStringLiteral("Visualizza Log Filtri"),
               t(QStringLiteral("main.log_not_opened"),
                 {{QStringLiteral("path"), QDir::toNativeSeparators(path)}}));
}

void MainWindow::on_about() {
    inform(this, t(QStringLiteral("dialog.about.title")),
           t(QStringLiteral("dialog.about.desc"),
             {{QStringLiteral("version"), QStringLiteral("v") + app_version_from_env()}}));
}

} // namespace velarion::ui
