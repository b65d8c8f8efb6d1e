#pragma once
// The closing page of the setup wizard: a centred title and a short text.

#include "ui/setup_wizard/wizard_step.h"

namespace velarion::ui {

class FinishStep : public WizardStep {
    Q_OBJECT
public:
    explicit FinishStep(QWidget* parent = nullptr);
};

} // namespace velarion::ui
