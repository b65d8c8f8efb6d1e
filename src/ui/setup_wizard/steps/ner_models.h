#pragma once
// The wizard page that installs what detection still lacks, with progress on the page, and the small modal
// dialog that runs a task list outside the wizard.

#include "ui/setup_wizard/download_run.h"
#include "ui/setup_wizard/wizard_step.h"

#include <QDialog>
#include <QStringList>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velarion::ui {

class NerModelsStep : public WizardStep {
    Q_OBJECT
public:
    explicit NerModelsStep(QWidget* parent = nullptr);
    ~NerModelsStep() override;

    // Builds the pending tasks afresh and runs them; completes at once when nothing is pending. While an
    // earlier run still goes on it is left alone (no second run over the same components).
    void activate() override;
    bool is_complete() const override { return complete_; }
    DownloadRun* download_run() const override { return run_.get(); }
    // Cancels the running download without the failure box (the wizard closes).
    void cancel_download() override;
    // True after the user chose to go on although a run failed or was cancelled.
    bool continued_without_missing() const { return continued_without_; }
    // The components still missing when the user went on without them, in the order the setup installs
    // them; empty when that could not be worked out.
    const QStringList& missing_components() const { return missing_; }

    QLabel* status_label() const { return status_label_; }
    QProgressBar* detail_bar() const { return detail_bar_; }
    QProgressBar* overall_bar() const { return overall_bar_; }
    QPushButton* cancel_button() const { return cancel_btn_; }
    QPushButton* retry_button() const { return retry_btn_; }
    QPushButton* continue_button() const { return continue_btn_; }
    QLabel* note_label() const { return no_tasks_label_; }
    DownloadRun* current_run() const { return run_.get(); }

private:
    void build_ui();
    void on_task_started(const QString& name);
    void on_task_progress(qint64 done, qint64 total);
    void on_done();
    void on_failed(const QString& reason);
    void on_cancel();
    void on_continue_without();
    void show_nothing_to_do();
    // After a failed or cancelled run: Retry and Continue without, no Cancel.
    void offer_way_forward();
    // The failure on the status line and in the error box.
    void report_failure(const QString& reason);

    bool complete_ = false;
    bool continued_without_ = false;
    bool quiet_failure_ = false;
    bool cancel_requested_ = false; // by the user, in the current run
    QStringList missing_;
    std::unique_ptr<DownloadRun> run_;
    QLabel* status_label_ = nullptr;
    QProgressBar* detail_bar_ = nullptr;
    QProgressBar* overall_bar_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QPushButton* retry_btn_ = nullptr;
    QPushButton* continue_btn_ = nullptr;
    QLabel* no_tasks_label_ = nullptr;
};

// Runs the tasks in a modal window "Velarion — Download" with the running task, its progress, the overall
// progress and a Cancel button. Closing the window or Cancel asks the worker to stop; the window stays until
// the worker has reported its end.
class TaskDialog : public QDialog {
    Q_OBJECT
public:
    explicit TaskDialog(QList<SetupTask> tasks, QWidget* parent = nullptr);
    ~TaskDialog() override;

    int exec() override;
    void reject() override;

    QLabel* label() const { return lbl_; }
    QProgressBar* bar() const { return bar_; }
    QProgressBar* overall() const { return overall_; }
    QPushButton* cancel_button() const { return cancel_btn_; }
    DownloadRun* run() const { return run_.get(); }

private:
    void on_task_started(const QString& name);
    void on_task_progress(qint64 done, qint64 total);
    void on_run_ended();
    void request_cancel();

    QLabel* lbl_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QProgressBar* overall_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    std::unique_ptr<DownloadRun> run_;
    std::optional<QString> failure_; // the run's failure, once reported
    bool ended_ = false;
    bool cancel_requested_ = false;
};

// Runs the tasks in a TaskDialog owned by `parent`; true when every task completed. A failure is shown in a
// critical box, a run the user cancelled in an information box that says how to install the rest later;
// the tasks have ended (completed, failed or cancelled) when the call returns.
bool run_tasks_dialog(const QList<SetupTask>& tasks, QWidget* parent = nullptr);

// "Velarion — Download"
QString task_dialog_title();

// The way to install missing components later, as the menus name it: "Tools → Run setup wizard" in the
// interface language (access-key marks and the closing ellipsis left out).
QString later_install_way();

} // namespace velarion::ui
