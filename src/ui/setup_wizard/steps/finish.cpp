#include "ui/setup_wizard/steps/finish.h"

#include "core/i18n.h"
#include "ui/setup_wizard/steps/ner_models.h"

#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

namespace velarion::ui {

FinishStep::FinishStep(const NerModelsStep* components, QWidget* parent)
    : WizardStep(parent), components_(components) {
    // The labels sit together in the middle between two stretches, at the page's full width: a layout that
    // centred them itself would give the wrapped description only the height of its first text, and a
    // longer one, naming what is missing, would be cut.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    title_ = new QLabel(t(QStringLiteral("wizard.step.finish.title")), this);
    title_->setObjectName(QStringLiteral("emptyStateTitle"));
    title_->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_);
    desc_ = new QLabel(t(QStringLiteral("wizard.step.finish.desc")), this);
    desc_->setWordWrap(true);
    desc_->setAlignment(Qt::AlignCenter);
    desc_->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(desc_);
    layout->addStretch();
}

void FinishStep::activate() {
    // The user may have gone back and completed the downloads since: the texts follow the latest outcome.
    if (!components_ || !components_->continued_without_missing()) {
        title_->setText(t(QStringLiteral("wizard.step.finish.title")));
        desc_->setText(t(QStringLiteral("wizard.step.finish.desc")));
        return;
    }
    const QString way = later_install_way();
    const QStringList& missing = components_->missing_components();
    title_->setText(t(QStringLiteral("setup.finish.incomplete_title")));
    if (missing.isEmpty()) {
        desc_->setText(t(QStringLiteral("setup.continued_without"), {{QStringLiteral("way"), way}}));
        return;
    }
    QStringList lines;
    for (const QString& name : missing)
        lines << QStringLiteral("\u2022 ") + name;
    desc_->setText(t(QStringLiteral("setup.finish.incomplete_desc"),
                     {{QStringLiteral("components"), lines.join(u'\n')}, {QStringLiteral("way"), way}}));
}

} // namespace velarion::ui
