/*
 * Decides whether setup is needed, builds the pages that apply and steers the user through them.
 * The constructor must create the steps, then the widgets that show them, and only then activate
 * the first page, because each stage uses what the one before it made. From there one index
 * selects the page in the step list, the titles and the stack alike, so the three share one order.
 * Going on runs commit() on the current page before the next is activated, and the last page ends
 * in accept(). While a close result is pending, the dialog waits for cancelled downloads and
 * ignores navigation and further close requests.
 */
#include "ui/setup_wizard/wizard.h"

#include "core/i18n.h"
#include "core/settings_store.h"
#include "core/utils/logging.h"
#include "ui/components/user_prompt.h"
#include "ui/setup_wizard/download_runner.h"
#include "ui/setup_wizard/steps/finish.h"
#include "ui/setup_wizard/steps/languages.h"
#include "ui/setup_wizard/steps/ner_models.h"
#include "ui/setup_wizard/steps/ocr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>

namespace velarion::ui {

namespace {

const logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("ui.setup_wizard.wizard"));
}

// The engine is missing and the user has not declined OCR. A failing engine lookup counts as missing.
bool ocr_step_needed() {
    bool engine = false;
    try {
        engine = setup_services().engine_installed();
    } catch (const std::exception& e) {
        logger().warning(QStringLiteral("Ricerca del motore OCR non riuscita: ") +
                         QString::fromUtf8(e.what()));
    }
    if (engine)
        return false;
    return !app_settings()->value(settings_keys::OCR_SKIPPED, false).toBool();
}

} // namespace

// With titles A, B, C and current 1, the text is a tick and A, an arrow and B, then plain C,
// separated by spaced middle dots.
QString step_bar_text(const QStringList& titles, int current) {
    QStringList parts;
    for (int i = 0; i < titles.size(); ++i) {
        if (i < current)
            parts << QStringLiteral("\u2713 ") + titles[i];
        else if (i == current)
            parts << QStringLiteral("\u25B6 ") + titles[i];
        else
            parts << titles[i];
    }
    return parts.join(QStringLiteral("   \u00B7   "));
}

SetupWizard::SetupWizard(QWidget* parent, bool force_language_step) : QDialog(parent) {
    setWindowTitle(t(QStringLiteral("wizard.title")));
    setModal(true);
    setMinimumSize(540, 440);
    build_steps(force_language_step);
    build_ui();
    activate_step(0);
}

SetupWizard::~SetupWizard() = default;

// The checks stop at the first one that asks for setup, so the engine is not looked up while no
// working languages are stored. For the languages the key's presence counts, not its value.
bool SetupWizard::needs_wizard() {
    try {
        if (!app_settings()->contains(settings_keys::WORKING_LANGUAGES))
            return true;
        if (ocr_step_needed())
            return true;
        return !setup_services().build_tasks().isEmpty();
    } catch (const std::exception& e) {
        // The wizard shows what fails when it looks again.
        logger().warning(QStringLiteral("Verifica dei componenti non riuscita: ") +
                         QString::fromUtf8(e.what()));
        return true;
    }
}

void SetupWizard::add_step(WizardStep* step, const QString& title_key) {
    // Both lists grow together, which keeps each title at the index of its step.
    steps_.append(step);
    step_titles_.append(t(title_key));
}

void SetupWizard::build_steps(bool force_language_step) {
    if (!app_settings()->contains(settings_keys::WORKING_LANGUAGES) || force_language_step)
        add_step(new LanguagesStep(this), QStringLiteral("wizard.step.languages"));
    // Judged once, while the wizard is built: finding the engine or skipping OCR later does not
    // take the page out of the list.
    if (ocr_step_needed())
        add_step(new OcrStep(this), QStringLiteral("wizard.step.ocr"));
    auto* components = new NerModelsStep(this);
    add_step(components, QStringLiteral("wizard.step.ner"));
    add_step(new FinishStep(components, this), QStringLiteral("wizard.step.finish"));
    // update_nav() uses buttons that build_ui() creates later. Connecting after the pages are
    // constructed keeps a step_complete emitted by a constructor from reaching it too early.
    for (WizardStep* step : steps_)
        connect(step, &WizardStep::step_complete, this, &SetupWizard::update_nav);
}

void SetupWizard::build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    step_bar_ = new QLabel(QString(), this);
    step_bar_->setAlignment(Qt::AlignCenter);
    step_bar_->setContentsMargins(16, 12, 16, 12);
    step_bar_->setObjectName(QStringLiteral("wizardStepBar"));
    layout->addWidget(step_bar_);
    stack_ = new QStackedWidget(this);
    // Added in the order of steps_, so a step's index is also the stack index that activate_step()
    // sets.
    for (WizardStep* step : steps_)
        stack_->addWidget(step);
    layout->addWidget(stack_, 1);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(16, 8, 16, 16);
    back_btn_ = new QPushButton(t(QStringLiteral("wizard.btn.back")), this);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // them; both navigation buttons opt out.
    back_btn_->setAutoDefault(false);
    connect(back_btn_, &QPushButton::clicked, this, &SetupWizard::go_back);
    next_btn_ = new QPushButton(t(QStringLiteral("wizard.btn.next")), this);
    next_btn_->setProperty("role", QStringLiteral("primary"));
    next_btn_->setAutoDefault(false);
    connect(next_btn_, &QPushButton::clicked, this, &SetupWizard::go_next);
    footer->addWidget(back_btn_);
    footer->addStretch();
    footer->addWidget(next_btn_);
    layout->addLayout(footer);
}

void SetupWizard::show_error(const QString& text) {
    warn(this, t(QStringLiteral("msg.error")), text);
}

void SetupWizard::activate_step(int idx) {
    // Set before activate(), so that a step_complete emitted from inside it is judged against this
    // page. If activate() throws, the error is shown, the page stays current and the buttons and
    // step bar are still refreshed.
    current_idx_ = idx;
    stack_->setCurrentIndex(idx);
    try {
        steps_[idx]->activate();
    } catch (const std::exception& e) {
        show_error(QString::fromUtf8(e.what()));
    }
    update_nav();
    update_step_bar();
}

void SetupWizard::update_nav() {
    const bool last = current_idx_ == steps_.size() - 1;
    back_btn_->setEnabled(current_idx_ > 0 && !pending_close_);
    next_btn_->setText(last ? t(QStringLiteral("wizard.btn.finish")) : t(QStringLiteral("wizard.btn.next")));
    // A page whose is_complete() throws counts as incomplete: Next stays disabled.
    bool complete = false;
    try {
        complete = steps_[current_idx_]->is_complete();
    } catch (const std::exception& e) {
        show_error(QString::fromUtf8(e.what()));
    }
    next_btn_->setEnabled(complete && !pending_close_);
}

void SetupWizard::update_step_bar() {
    step_bar_->setText(step_bar_text(step_titles_, current_idx_));
}

void SetupWizard::go_next() {
    if (pending_close_)
        return;
    try {
        // A commit() that throws keeps the user on this page. Going back does not commit.
        steps_[current_idx_]->commit();
    } catch (const std::exception& e) {
        show_error(QString::fromUtf8(e.what()));
        return;
    }
    if (current_idx_ == steps_.size() - 1)
        accept();
    else
        activate_step(current_idx_ + 1);
}

void SetupWizard::go_back() {
    if (current_idx_ > 0 && !pending_close_)
        activate_step(current_idx_ - 1);
}

bool SetupWizard::close_after_downloads(int result) {
    // Collected before anything is cancelled, so the runs to wait for do not depend on what
    // cancelling changes.
    QList<DownloadRun*> running;
    for (WizardStep* step : steps_)
        if (step->is_busy())
            running << step->download_run();
    if (running.isEmpty())
        return false;
    // Must precede update_nav(), which disables both buttons once a close is pending. The optional
    // is tested for presence, not value: QDialog::Rejected is 0 and still counts as pending.
    pending_close_ = result;
    update_nav();
    for (WizardStep* step : steps_)
        if (step->is_busy())
            step->cancel_download();
    // Each run ends once its work has returned; the dialog stays responsive meanwhile.
    for (DownloadRun* run : running)
        connect(run, &DownloadRun::ended, this, [this] {
            // With two runs, the first to end finds the other still busy and returns; the last one
            // closes the dialog.
            for (WizardStep* step : steps_)
                if (step->is_busy())
                    return;
            // Copied out because reset() empties the optional. QDialog::done() then closes with
            // the stored result without passing through accept() or reject() again.
            const int result = *pending_close_;
            pending_close_.reset();
            QDialog::done(result);
        });
    return true;
}

void SetupWizard::accept() {
    if (pending_close_)
        return;
    // True means the close now waits for the downloads, so the base class must not close the
    // dialog yet.
    if (!close_after_downloads(QDialog::Accepted))
        QDialog::accept();
}

void SetupWizard::reject() {
    if (pending_close_)
        return;
    // Only a download on the page in view refuses the close; those on other pages are cancelled by
    // close_after_downloads(). Escape and the window's close button also arrive here through
    // QDialog.
    if (current_step()->is_busy()) {
        warn(this, QStringLiteral("Download in corso"),
             QStringLiteral("Attendi il termine del download o annullalo prima di chiudere la finestra."));
        return;
    }
    if (!close_after_downloads(QDialog::Rejected))
        QDialog::reject();
}

} // namespace velarion::ui
