// The Tools menu: the preferences dialog with what follows an accepted dialog (the setup wizard when
// something is still missing, the rebuilt detector, the saved NER language, the status line) and the setup
// wizard on demand.

#include "core/i18n.h"
#include "ui/components/background_task.h"
#include "ui/components/user_prompt.h"
#include "ui/main_window.h"
#include "ui/preferences/dialog.h"
#include "ui/setup_wizard/download_runner.h"
#include "ui/setup_wizard/steps/ner_models.h"
#include "ui/setup_wizard/wizard.h"

#include <QAction>
#include <QMenuBar>

namespace velarion::ui {

void MainWindow::build_tools_menu() {
    QMenu* tools = menuBar()->addMenu(t(QStringLiteral("menu.tools")));
    preferences_action_ = new QAction(t(QStringLiteral("menu.preferences")), this);
    // No menu role: the entry stays in this menu on every platform.
    preferences_action_->setMenuRole(QAction::NoRole);
    connect(preferences_action_, &QAction::triggered, this, [this] { on_preferences(); });
    tools->addAction(preferences_action_);
    run_setup_action_ = new QAction(t(QStringLiteral("menu.run_setup")), this);
    connect(run_setup_action_, &QAction::triggered, this, [this] { on_run_setup(); });
    tools->addAction(run_setup_action_);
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
    if (!rebuild_detector())
        return;
    apply_saved_ner_override();
    update_status();
}

bool MainWindow::rebuild_detector() {
    std::optional<PresidioDetector> rebuilt;
    QString error;
    try {
        run_with_busy_indicator(this, QStringLiteral("Caricamento dei modelli linguistici..."), [&rebuilt] {
            PresidioDetector::reload();
            rebuilt = PresidioDetector::instance();
        });
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("errore sconosciuto");
    }
    if (!rebuilt) {
        // The shared detector and the window's stay as they were; the user can go on working with them.
        critical(this, t(QStringLiteral("msg.error")),
                 QStringLiteral("I modelli linguistici non sono stati ricaricati; resta in uso la "
                                "configurazione precedente.\n%1")
                     .arg(error));
        return false;
    }
    detector_ = *rebuilt;
    detector_error_.clear();
    if (anonymizer_)
        anonymizer_->set_detector(*detector_);
    return true;
}

void MainWindow::on_run_setup() {
    SetupWizard wizard(this);
    wizard.exec();
}

} // namespace velarion::ui
