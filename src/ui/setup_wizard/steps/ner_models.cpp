/*
 * Drives a download run from the GUI side in two forms: a wizard page that can be retried or
 * passed over, and a modal dialog that serves a single run. Both hand a task list to a
 * DownloadRun, connect its worker's signals to labels and bars, and only then start it. Cancelling
 * is a request: the run still has to report its end, and flags set beforehand decide how that end
 * is shown. On the page, the outcome is kept in complete_, continued_without_ and missing_, which
 * activate() resets unless a run is still going; in the dialog, it becomes the result code of
 * exec().
 */
#include "ui/setup_wizard/steps/ner_models.h"

#include "core/i18n.h"
#include "ui/components/user_prompt.h"
#include "ui/theme/style_hooks.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace velarion::ui {

namespace {

const QString kNothingMissing = QStringLiteral("Tutti i componenti sono già installati.");

// The caller must rule out a total of 0. The fraction is cut, not rounded, so 199 of 200 (99.5)
// shows 99, and 100 appears only when done has reached total.
int task_percent(qint64 done, qint64 total) {
    return static_cast<int>(std::trunc(static_cast<double>(done) / static_cast<double>(total) * 100.0));
}

void show_failure(QWidget* parent, const QString& reason) {
    critical(parent, t(QStringLiteral("dialog.model_download.failed_title")),
             t(QStringLiteral("msg.setup_failed_reason"), {{QStringLiteral("reason"), reason}}));
}

// A menu's or an entry's text as a sentence names it: without its access-key marks ("&&" is a literal "&")
// and without the ellipsis that says the entry opens a window.
QString menu_text(const QString& key) {
    QString text;
    const QString raw = t(key);
    // A mark is skipped and the character after it is copied unseen, which is what turns "&&" into
    // one "&": "&Save && Exit..." becomes "Save & Exit" once the dots are cut. A lone "&" at the
    // very end has nothing to mark and is kept.
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'&' && i + 1 < raw.size())
            ++i;
        text += raw[i];
    }
    if (text.endsWith(QStringLiteral("...")))
        text.chop(3);
    else if (text.endsWith(u'\u2026'))
        text.chop(1);
    return text.trimmed();
}

} // namespace

QString task_dialog_title() {
    return QStringLiteral("Velarion \u2014 Download");
}

QString later_install_way() {
    return menu_text(QStringLiteral("menu.tools")) + QStringLiteral(" \u2192 ") +
           menu_text(QStringLiteral("menu.run_setup"));
}

// ---- The wizard page
// ----------------------------------------------------------------------------------------

NerModelsStep::NerModelsStep(QWidget* parent) : WizardStep(parent) {
    build_ui();
}

NerModelsStep::~NerModelsStep() = default;

void NerModelsStep::build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(10);
    status_label_ = new QLabel(t(QStringLiteral("label.waiting_start")), this);
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);
    detail_bar_ = new QProgressBar(this);
    detail_bar_->setRange(0, 100);
    detail_bar_->setValue(0);
    layout->addWidget(detail_bar_);
    layout->addWidget(new QLabel(t(QStringLiteral("label.total_progress")), this));
    overall_bar_ = new QProgressBar(this);
    overall_bar_->setRange(0, 100);
    overall_bar_->setValue(0);
    layout->addWidget(overall_bar_);
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    cancel_btn_ = new QPushButton(t(QStringLiteral("btn.cancel")), this);
    connect(cancel_btn_, &QPushButton::clicked, this, &NerModelsStep::on_cancel);
    retry_btn_ = new QPushButton(t(QStringLiteral("setup.btn.retry")), this);
    retry_btn_->setProperty("role", QStringLiteral("primary"));
    retry_btn_->hide();
    // Retry is simply a new activation, so the task list is built again and the new run covers
    // what is missing by then, not the old list.
    connect(retry_btn_, &QPushButton::clicked, this, &NerModelsStep::activate);
    continue_btn_ = new QPushButton(t(QStringLiteral("setup.btn.continue_without")), this);
    continue_btn_->hide();
    connect(continue_btn_, &QPushButton::clicked, this, &NerModelsStep::on_continue_without);
    buttons->addWidget(cancel_btn_);
    buttons->addStretch();
    layout->addLayout(buttons);
    // The ways forward after a failed run get a row of their own: their texts are long in some languages.
    auto* way_forward = new QHBoxLayout();
    way_forward->addStretch();
    way_forward->addWidget(continue_btn_);
    way_forward->addWidget(retry_btn_);
    layout->addLayout(way_forward);

    no_tasks_label_ = new QLabel(QString(), this);
    no_tasks_label_->setProperty("role", QStringLiteral("success"));
    no_tasks_label_->setWordWrap(true);
    no_tasks_label_->hide();
    layout->addWidget(no_tasks_label_);
}

void NerModelsStep::show_nothing_to_do() {
    // The same label also carries the warning of on_continue_without(), so the role has to be set
    // on each use and not just at construction.
    set_style_hook(no_tasks_label_, "role", QStringLiteral("success"));
    no_tasks_label_->setText(kNothingMissing);
    no_tasks_label_->show();
    cancel_btn_->hide();
    retry_btn_->hide();
    continue_btn_->hide();
    detail_bar_->hide();
    overall_bar_->hide();
    // Set before the signal, because a listener that calls is_complete() from its slot must
    // already see the new value. The other places that finish the page keep the same order.
    complete_ = true;
    emit step_complete();
}

void NerModelsStep::activate() {
    // The user went Back during a download and came here again: that run goes on and keeps reporting here.
    if (run_ && run_->is_running())
        return;
    // Whatever the earlier run or choice was, this activation decides anew.
    complete_ = false;
    continued_without_ = false;
    quiet_failure_ = false;
    cancel_requested_ = false;
    missing_.clear();
    QList<SetupTask> tasks;
    try {
        // The list is built before any progress widget is touched. If this throws, the page stays
        // incomplete with Retry and Continue on offer, and no run is created.
        tasks = setup_services().build_tasks();
    } catch (const std::exception& e) {
        // The buttons are put in place before the error box opens, so the page behind it already
        // shows the ways forward.
        offer_way_forward();
        report_failure(QString::fromUtf8(e.what()));
        return;
    }
    if (tasks.isEmpty()) {
        show_nothing_to_do();
        return;
    }
    no_tasks_label_->hide();
    retry_btn_->hide();
    continue_btn_->hide();
    detail_bar_->show();
    overall_bar_->show();
    cancel_btn_->show();
    detail_bar_->setValue(0);
    overall_bar_->setValue(0);
    cancel_btn_->setEnabled(true);
    status_label_->setText(t(QStringLiteral("label.waiting_start")));
    // complete_ is false here: the signal announces that an earlier completion no longer holds,
    // for instance when the user comes back after going on without some components.
    emit step_complete();

    // The previous run has finished (or has reported its end and is about to): release it first.
    run_.reset();
    // The new run is connected in full before start(), so its first signals cannot be missed. The
    // worker emits from a background thread and the receivers live on the GUI thread, so the slots
    // run queued and may touch widgets.
    run_ = std::make_unique<DownloadRun>(std::move(tasks), this);
    DownloadWorker* worker = run_->worker();
    connect(worker, &DownloadWorker::task_started, this, &NerModelsStep::on_task_started);
    connect(worker, &DownloadWorker::task_progress, this, &NerModelsStep::on_task_progress);
    connect(worker, &DownloadWorker::overall_progress, overall_bar_, &QProgressBar::setValue);
    connect(worker, &DownloadWorker::finished_ok, this, &NerModelsStep::on_done);
    connect(worker, &DownloadWorker::failed, this, &NerModelsStep::on_failed);
    run_->start();
}

void NerModelsStep::on_task_started(const QString& name) {
    status_label_->setText(t(QStringLiteral("label.in_progress"), {{QStringLiteral("name"), name}}));
    detail_bar_->setValue(0);
}

void NerModelsStep::on_task_progress(qint64 done, qint64 total) {
    // A total of 0 or less means there is no usable size; the bar then keeps its last value, and
    // the division in task_percent() is avoided.
    if (total > 0)
        detail_bar_->setValue(task_percent(done, total));
}

void NerModelsStep::on_done() {
    // The bars are filled explicitly because the last reported percentages may be lower: they are
    // truncated, and a task need not report its final amount.
    detail_bar_->setValue(100);
    overall_bar_->setValue(100);
    complete_ = true;
    cancel_btn_->setEnabled(false);
    emit step_complete();
}

// complete_ needs no change here, as activate() cleared it before the run began. The quiet case is
// tested first because cancel_download() can set both flags, and a closing wizard should get
// neither the cancellation text nor an error box.
void NerModelsStep::on_failed(const QString& reason) {
    offer_way_forward();
    if (quiet_failure_)
        return;
    // A stop the user asked for is no failure: the line says so, and no error box follows.
    if (cancel_requested_)
        status_label_->setText(t(QStringLiteral("setup.download_cancelled")));
    else
        report_failure(reason);
}

void NerModelsStep::offer_way_forward() {
    cancel_btn_->setEnabled(false);
    retry_btn_->show();
    continue_btn_->show();
}

void NerModelsStep::report_failure(const QString& reason) {
    status_label_->setText(
        t(QStringLiteral("msg.setup_failed_reason"), {{QStringLiteral("reason"), reason}}));
    show_failure(this, reason);
}

void NerModelsStep::on_cancel() {
    cancel_btn_->setEnabled(false);
    // The request is recorded only while a run is going on, and before the run is told, so that
    // on_failed() can tell the user's stop from a real failure. The page does not change its
    // outcome here; it waits for the run's own report.
    if (run_ && run_->is_running()) {
        cancel_requested_ = true;
        run_->cancel();
    }
}

void NerModelsStep::cancel_download() {
    // The wizard is closing: the cancelled run ends quietly.
    quiet_failure_ = true;
    on_cancel();
}

void NerModelsStep::on_continue_without() {
    // What is missing now, as the next setup would install it; unknown when the list cannot be built.
    missing_.clear();
    try {
        // The names are added only after build_tasks() has returned, so an exception leaves the
        // list empty, never half filled.
        for (const SetupTask& task : setup_services().build_tasks())
            missing_ << task.name;
    } catch (const std::exception&) {
        // The closing page then says only that something is missing.
    }
    retry_btn_->hide();
    continue_btn_->hide();
    set_style_hook(no_tasks_label_, "role", QStringLiteral("warning"));
    no_tasks_label_->setText(
        t(QStringLiteral("setup.continued_without"), {{QStringLiteral("way"), later_install_way()}}));
    no_tasks_label_->show();
    complete_ = true;
    // Both flags are set before the signal: the page counts as complete for the wizard, while the
    // closing page uses continued_without_ to avoid reporting a full setup.
    continued_without_ = true;
    emit step_complete();
}

// ---- The modal dialog
// ---------------------------------------------------------------------------------------

TaskDialog::TaskDialog(QList<SetupTask> tasks, QWidget* parent) : QDialog(parent) {
    // The whole window and its run are prepared here, but nothing is downloaded until exec() is
    // called.
    setWindowTitle(task_dialog_title());
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    lbl_ = new QLabel(t(QStringLiteral("label.waiting_start")), this);
    lbl_->setWordWrap(true);
    layout->addWidget(lbl_);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    layout->addWidget(bar_);
    layout->addWidget(new QLabel(t(QStringLiteral("label.total_progress")), this));
    overall_ = new QProgressBar(this);
    overall_->setRange(0, 100);
    overall_->setValue(0);
    layout->addWidget(overall_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancel_btn_ = new QPushButton(t(QStringLiteral("btn.cancel")), this);
    // Push buttons in a QDialog are auto-default by default, so without this the Enter key could
    // trigger Cancel.
    cancel_btn_->setAutoDefault(false);
    connect(cancel_btn_, &QPushButton::clicked, this, &TaskDialog::request_cancel);
    buttons->addWidget(cancel_btn_);
    layout->addLayout(buttons);

    run_ = std::make_unique<DownloadRun>(std::move(tasks), this);
    DownloadWorker* worker = run_->worker();
    connect(worker, &DownloadWorker::task_started, this, &TaskDialog::on_task_started);
    connect(worker, &DownloadWorker::task_progress, this, &TaskDialog::on_task_progress);
    connect(worker, &DownloadWorker::overall_progress, overall_, &QProgressBar::setValue);
    // The reason is only stored at this point; on_run_ended() reads it to choose between success
    // and failure, so no message box opens while the work is still winding down.
    connect(worker, &DownloadWorker::failed, this, [this](const QString& reason) { failure_ = reason; });
    // The dialog ends once the run's work has returned, so the tasks have ended when exec() returns.
    connect(run_.get(), &DownloadRun::ended, this, &TaskDialog::on_run_ended);
}

TaskDialog::~TaskDialog() = default;

// The run starts before the dialog's event loop does. Signals that the worker sends in between
// stay queued and are delivered once QDialog::exec() is running. A worker serves one run, so a
// dialog is good for one exec().
int TaskDialog::exec() {
    run_->start();
    return QDialog::exec();
}

// Can be called repeatedly, since Escape still reaches it through reject() after the button is
// disabled; a repeat just sets the same flags again. Once the run has ended there is nothing left
// to stop.
void TaskDialog::request_cancel() {
    if (ended_)
        return;
    cancel_btn_->setEnabled(false);
    cancel_requested_ = true;
    lbl_->setText(t(QStringLiteral("task.cancelling")));
    run_->cancel();
}

void TaskDialog::reject() {
    // The window's close button and Escape come here: stop the run and stay until it reports its end.
    if (!ended_) {
        request_cancel();
        return;
    }
    // Reached only when ended_ is set, so this route cannot close the window over running tasks.
    QDialog::reject();
}

void TaskDialog::on_task_started(const QString& name) {
    // A task start that was already queued when the user cancelled would otherwise replace the
    // "cancelling" text.
    if (!run_->worker()->is_cancelled())
        lbl_->setText(t(QStringLiteral("label.in_progress"), {{QStringLiteral("name"), name}}));
}

void TaskDialog::on_task_progress(qint64 done, qint64 total) {
    // Unlike the wizard page, an unknown total of 0 puts the bar back to 0 instead of leaving it
    // where it was.
    bar_->setValue(total != 0 ? task_percent(done, total) : 0);
}

void TaskDialog::on_run_ended() {
    // Set first, because from here on request_cancel() must do nothing and reject() must really
    // close the window.
    ended_ = true;
    // The stored failure decides, not the cancel request: if the last task still completed after
    // Cancel was pressed, the dialog is accepted like any full run.
    if (!failure_) {
        accept();
        return;
    }
    // The progress window is closed before the message appears. exec() has not returned yet, as
    // this slot runs inside its event loop, so the dialog is still alive to act as the message's
    // parent.
    QDialog::reject();
    // Once the user has asked to stop, a failure is presented as the cancellation, whatever reason
    // the run gave; the reason text is shown only for a failure without such a request.
    if (cancel_requested_)
        inform(this, t(QStringLiteral("msg.info")),
               t(QStringLiteral("setup.download_cancelled_later"),
                 {{QStringLiteral("way"), later_install_way()}}));
    else
        show_failure(this, *failure_);
}

bool run_tasks_dialog(const QList<SetupTask>& tasks, QWidget* parent) {
    // The dialog is a local object, so its run is released before this function returns; the tasks
    // are copied into it and the caller's list stays unchanged.
    TaskDialog dialog(tasks, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace velarion::ui
