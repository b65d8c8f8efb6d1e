/*
 * Builds a panel in its constructor as a column of an optional header, a separator and a body. No
 * later step here changes it; callers add their content to body_layout.
 */
#include "ui/components/card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velarion::ui {

Card::Card(const std::optional<QString>& header, QWidget* right_widget, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("card"));
    // A QWidget subclass paints its style-sheet background and frame only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    if (header) {
        auto* header_row = new QWidget(this);
        header_row->setObjectName(QStringLiteral("cardHeader"));
        auto* row = new QHBoxLayout(header_row);
        row->setContentsMargins(12, 8, 12, 8);
        auto* title = new QLabel(header->toUpper(), header_row);
        title->setProperty("role", QStringLiteral("panel-header"));
        row->addWidget(title);
        row->addStretch(1);
        // Adding the widget makes the header row its parent, so the card then owns it.
        if (right_widget)
            row->addWidget(right_widget);
        outer->addWidget(header_row);
        auto* separator = new QFrame(this);
        separator->setFrameShape(QFrame::HLine);
        separator->setFrameShadow(QFrame::Plain);
        outer->addWidget(separator);
    }

    auto* body = new QWidget(this);
    body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    // The stretch factor gives the body the spare height, while the header keeps its own. Widgets
    // added to body_layout become children of body, not directly of the card.
    outer->addWidget(body, 1);
}

} // namespace velarion::ui
