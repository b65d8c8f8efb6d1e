#pragma once
// The wizard page on which the user chooses the working languages: one box per catalogue language with the
// size that its download will take and whether its model is installed.

#include "ui/setup_wizard/wizard_step.h"

#include <QList>
#include <QPair>
#include <QString>

class QCheckBox;

namespace velarion::ui {

class LanguagesStep : public WizardStep {
    Q_OBJECT
public:
    explicit LanguagesStep(QWidget* parent = nullptr);

    // At least one box is checked.
    bool is_complete() const override;
    // Stores the checked codes, in catalogue order, under "languages/working" (nothing when none is checked).
    void commit() override;

    // The boxes in catalogue order, by language code.
    const QList<QPair<QString, QCheckBox*>>& language_checkboxes() const { return boxes_; }
    QCheckBox* checkbox(const QString& code) const;

private:
    void build_ui();
    void load_defaults();

    QList<QPair<QString, QCheckBox*>> boxes_;
};

// The download size in MB shown for a language: the size of the model package that its download fetches
// (the configuration's figure for that package when it has one) plus the language's OCR data file.
double language_download_size_mb(const QString& code);
// A number written with no decimals, an exact half going to the even neighbour.
QString format_rounded_half_even(double value);

} // namespace velarion::ui
