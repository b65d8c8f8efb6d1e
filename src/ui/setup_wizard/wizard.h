#pragma once
// The modal setup dialog that brings an installation to a usable state: working languages (when never
// chosen, or when asked for), the OCR engine (when missing and not declined), the missing components, and a
// closing page.

#include "ui/setup_wizard/wizard_step.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace velarion::ui {

class SetupWizard : public QDialog {
    Q_OBJECT
public:
    explicit SetupWizard(QWidget* parent = nullptr, bool force_language_step = false);
    ~SetupWizard() override;

    // True when "languages/working" was never stored, when the OCR engine is missing and "ocr/skipped" is
    // not set, or when setup tasks are pending.
    static bool needs_wizard();

    void accept() override;
    void reject() override;

    const QList<WizardStep*>& steps() const { return steps_; }
    const QStringList& step_titles() const { return step_titles_; }
    int current_index() const { return current_idx_; }
    WizardStep* current_step() const { return steps_.value(current_idx_); }
    QLabel* step_bar() const { return step_bar_; }
    QPushButton* back_button() const { return back_btn_; }
    QPushButton* next_button() const { return next_btn_; }
    // Whether a close waits for a cancelled download to report its end.
    bool is_closing() const { return pending_close_.has_value(); }

    void go_next();
    void go_back();

private:
    void build_steps(bool force_language_step);
    void add_step(WizardStep* step, const QString& title_key);
    void build_ui();
    void activate_step(int idx);
    void update_nav();
    void update_step_bar();
    // Cancels every running download and finishes with `result` once they have all reported their end.
    // Returns false when nothing runs (the caller closes at once).
    bool close_after_downloads(int result);
    void show_error(const QString& text);

    QList<WizardStep*> steps_;
    QStringList step_titles_;
    int current_idx_ = 0;
    QLabel* step_bar_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPushButton* back_btn_ = nullptr;
    QPushButton* next_btn_ = nullptr;
    std::optional<int> pending_close_; // the result to close with once the downloads have ended
};

// The step bar's text for the titles with `current` as the current step.
QString step_bar_text(const QStringList& titles, int current);

} // namespace velarion::ui
