#include "ui/setup_wizard/steps/finish.h"

#include "core/i18n.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velarion::ui {

FinishStep::FinishStep(QWidget* parent) : WizardStep(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(t(QStringLiteral("wizard.step.finish.title")), this);
    title->setObjectName(QStringLiteral("emptyStateTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* desc = new QLabel(t(QStringLiteral("wizard.step.finish.desc")), this);
    desc->setWordWrap(true);
    desc->setAlignment(Qt::AlignCenter);
    desc->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(desc);
}

} // namespace velarion::ui
