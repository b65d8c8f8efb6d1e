/*
 * Builds a placeholder panel once, in the constructor, and afterwards changes only its icon.
 * build_ui() lays out icon, title, subtitle and step cards from the stored arguments;
 * refresh_icon() draws the icon both during that build and on ThemeManager's theme_changed signal.
 * The steps go into a FlowLayout, which wraps and centres them for the width at hand.
 */
#include "ui/components/empty_state.h"

#include "ui/components/flow_layout.h"
#include "ui/theme/icons.h"
#include "ui/theme/manager.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace velarion::ui {

namespace {
constexpr int ICON_SIZE = 24;

QLabel* muted_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("role", QStringLiteral("muted"));
    return label;
}
} // namespace

EmptyState::EmptyState(const QString& icon_name, const QString& title, const QString& subtitle,
                       const QStringList& steps, QWidget* parent)
    : QWidget(parent), icon_name_(icon_name), title_(title), subtitle_(subtitle), steps_(steps) {
    build_ui();
    // Connected after build_ui(), since refresh_icon() writes to icon_label_, which is null
    // before.
    connect(&ThemeManager::instance(), &ThemeManager::theme_changed, this, &EmptyState::refresh_icon);
}

void EmptyState::build_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    outer->setSpacing(12);
    outer->setContentsMargins(32, 32, 32, 32);

    icon_label_ = new QLabel(this);
    icon_label_->setObjectName(QStringLiteral("emptyStateIcon"));
    icon_label_->setFixedSize(56, 56);
    icon_label_->setAlignment(Qt::AlignCenter);
    refresh_icon();
    outer->addWidget(icon_label_, 0, Qt::AlignHCenter);

    auto* title = new QLabel(title_, this);
    title->setObjectName(QStringLiteral("emptyStateTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    outer->addWidget(title);

    if (!subtitle_.isEmpty()) {
        auto* subtitle = muted_label(subtitle_, this);
        subtitle->setWordWrap(true);
        outer->addWidget(subtitle);
    }

    if (steps_.isEmpty())
        return;
    // The steps wrap, centred, where the placeholder is narrower than their row.
    auto* row = new FlowLayout(nullptr, 6, 6);
    row->setAlignment(Qt::AlignHCenter);
    // Three cards of 140 and two arrows of width w need 3 * 140 + 2w + 4 * 6 = 444 + 2w on one
    // row; with less, the last items move to the next row.
    for (int n = 1; n <= steps_.size(); ++n) {
        if (n > 1)
            row->addWidget(muted_label(QString(QChar(0x2192)), this));
        auto* card = new QFrame(this);
        card->setObjectName(QStringLiteral("emptyStateStep"));
        // With the width fixed, a long text wraps and makes the card taller, not wider.
        card->setFixedWidth(140);
        card->setMinimumHeight(72);
        auto* card_layout = new QVBoxLayout(card);
        card_layout->setContentsMargins(10, 10, 10, 10);
        auto* number = new QLabel(QString::number(n), card);
        number->setObjectName(QStringLiteral("emptyStateStepNum"));
        number->setAlignment(Qt::AlignCenter);
        card_layout->addWidget(number);
        auto* text = muted_label(steps_[n - 1], card);
        text->setWordWrap(true);
        text->setMinimumHeight(32);
        card_layout->addWidget(text);
        row->addWidget(card);
    }
    outer->addLayout(row);
}

void EmptyState::refresh_icon() {
    const QIcon icon = Icon(icon_name_, ICON_SIZE);
    // A name that gives no icon clears the label but leaves its 56 by 56 space.
    icon_label_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(ICON_SIZE, ICON_SIZE));
}

} // namespace velarion::ui
