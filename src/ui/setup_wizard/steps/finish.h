#pragma once
// The closing page of the setup wizard: a centred title and a short text. After the user went on without
// components that could not be installed, the page names them and says how to install them later instead
// of reporting a complete setup.

#include "ui/setup_wizard/wizard_step.h"

class QLabel;

namespace velarion::ui {

class NerModelsStep;

class FinishStep : public WizardStep {
    Q_OBJECT
public:
    // `components`: the wizard's components step, whose outcome the page reports; null for none.
    explicit FinishStep(const NerModelsStep* components = nullptr, QWidget* parent = nullptr);

    // Shows the closing texts for what the components step left.
    void activate() override;

    QLabel* title_label() const { return title_; }
    QLabel* description_label() const { return desc_; }

private:
    const NerModelsStep* components_;
    QLabel* title_ = nullptr;
    QLabel* desc_ = nullptr;
};

} // namespace velarion::ui
