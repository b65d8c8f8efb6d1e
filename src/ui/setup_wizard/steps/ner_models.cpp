#include "ui/setup_wizard/steps/ner_models.h"

#include "core/i18n.h"
#include "ui/components/user_prompt.h"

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
const QString kContinuedWithout =
    QStringLiteral("Si prosegue senza i componenti mancanti: il programma segnalerà ciò che manca quando "
                   "servirà. Puoi installarli più tardi dalle Preferenze.");

int task_percent(qint64 done, qint64 total) {
    return static_cast<int>(std::trunc(static_cast<double>(done) / static_cast<double>(total) * 100.0));
}

void show_failure(QWidget* parent, const QString& reason) {
    critical(parent, t(QStringLiteral("dialog.model_download.failed_title")),
             t(QStringLiteral("msg.setup_failed_reason"), {{QStringLiteral("reason"), reason}}));
}

} // namespace

QString task_dialog_title() {
    return QStringLiteral("Velarion \u2014 Download");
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
    retry_btn_ = new QPushButton(QStringLiteral("Riprova"), this);
    retry_btn_->setProperty("role", QStringLiteral("primary"));
    retry_btn_->hide();
    connect(retry_btn_, &QPushButton::clicked, this, &NerModelsStep::activate);
    continue_btn_ = new QPushButton(QStringLiteral("Continua senza i componenti mancanti"), this);
    continue_btn_->hide();
    connect(continue_btn_, &QPushButton::clicked, this, &NerModelsStep::on_continue_without);
    buttons->addWidget(cancel_btn_);
    buttons->addStretch();
    buttons->addWidget(continue_btn_);
    buttons->addWidget(retry_btn_);
    layout->addLayout(buttons);

    no_tasks_label_ = new QLabel(QString(), this);
    no_tasks_label_->setProperty("role", QStringLiteral("success"));
    no_tasks_label_->setWordWrap(true);
    no_tasks_label_->hide();
    layout->addWidget(no_tasks_label_);
}

void NerModelsStep::show_nothing_to_do() {
    no_tasks_label_->setText(kNothingMissing);
    no_tasks_label_->show();
    cancel_btn_->hide();
    retry_btn_->hide();
    continue_btn_->hide();
    detail_bar_->hide();
    overall_bar_->hide();
    complete_ = true;
    emit step_complete();
}

void NerModelsStep::activate() {
    // The user went Back during a download and came here again: that run goes on and keeps reporting here.
    if (run_ && run_->is_running())
        return;
    QList<SetupTask> tasks;
    try {
        tasks = setup_services().build_tasks();
    } catch (const std::exception& e) {
        retry_btn_->show();
        continue_btn_->show();
        cancel_btn_->setEnabled(false);
        show_failure(this, QString::fromUtf8(e.what()));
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
    complete_ = false;
    continued_without_ = false;
    quiet_failure_ = false;
    emit step_complete();

    // The previous run has finished (or has reported its end and is about to): release it first.
    run_.reset();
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
    if (total > 0)
        detail_bar_->setValue(task_percent(done, total));
}

void NerModelsStep::on_done() {
    detail_bar_->setValue(100);
    overall_bar_->setValue(100);
    complete_ = true;
    cancel_btn_->setEnabled(false);
    emit step_complete();
}

void NerModelsStep::on_failed(const QString& reason) {
    cancel_btn_->setEnabled(false);
    retry_btn_->show();
    continue_btn_->show();
    if (!quiet_failure_)
        show_failure(this, reason);
}

void NerModelsStep::on_cancel() {
    cancel_btn_->setEnabled(false);
    if (run_)
        run_->cancel();
}

void NerModelsStep::cancel_download() {
    // The wizard is closing: the cancelled run ends quietly.
    quiet_failure_ = true;
    on_cancel();
}

void NerModelsStep::on_continue_without() {
    retry_btn_->hide();
    continue_btn_->hide();
    no_tasks_label_->setText(kContinuedWithout);
    no_tasks_label_->show();
    complete_ = true;
    continued_without_ = true;
    emit step_complete();
}

// ---- The modal dialog
// ---------------------------------------------------------------------------------------

TaskDialog::TaskDialog(QList<SetupTask> tasks, QWidget* parent) : QDialog(parent) {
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
    cancel_btn_->setAutoDefault(false);
    connect(cancel_btn_, &QPushButton::clicked, this, &TaskDialog::request_cancel);
    buttons->addWidget(cancel_btn_);
    layout->addLayout(buttons);

    run_ = std::make_unique<DownloadRun>(std::move(tasks), this);
    DownloadWorker* worker = run_->worker();
    connect(worker, &DownloadWorker::task_started, this, &TaskDialog::on_task_started);
    connect(worker, &DownloadWorker::task_progress, this, &TaskDialog::on_task_progress);
    connect(worker, &DownloadWorker::overall_progress, overall_, &QProgressBar::setValue);
    connect(worker, &DownloadWorker::failed, this, [this](const QString& reason) { failure_ = reason; });
    // The dialog ends once the run's work has returned, so the tasks have ended when exec() returns.
    connect(run_.get(), &DownloadRun::ended, this, &TaskDialog::on_run_ended);
}

TaskDialog::~TaskDialog() = default;

int TaskDialog::exec() {
    run_->start();
    return QDialog::exec();
}

void TaskDialog::request_cancel() {
    if (ended_)
        return;
    cancel_btn_->setEnabled(false);
    lbl_->setText(QStringLiteral("Annullamento in corso…"));
    run_->cancel();
}

void TaskDialog::reject() {
    // The window's close button and Escape come here: stop the run and stay until it reports its end.
    if (!ended_) {
        request_cancel();
        return;
    }
    QDialog::reject();
}

void TaskDialog::on_task_started(const QString& name) {
    if (!run_->worker()->is_cancelled())
        lbl_->setText(t(QStringLiteral("label.in_progress"), {{QStringLiteral("name"), name}}));
}

void TaskDialog::on_task_progress(qint64 done, qint64 total) {
    bar_->setValue(total != 0 ? task_percent(done, total) : 0);
}

void TaskDialog::on_run_ended() {
    ended_ = true;
    if (!failure_) {
        accept();
        return;
    }
    QDialog::reject();
    show_failure(this, *failure_);
}

bool run_tasks_dialog(const QList<SetupTask>& tasks, QWidget* parent) {
    TaskDialog dialog(tasks, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace velarion::ui
