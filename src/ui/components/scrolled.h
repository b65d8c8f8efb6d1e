#pragma once
// A pane's content in a scroll area that asks for the content's whole size (Qt's own stops at 24 lines of
// text), so a layout or splitter gives the content all the room it wants while there is room, and it
// scrolls, vertically only, where the window is lower than that: no pane holds the window taller than its
// screen. The content keeps the surface background it has without the scroll area (the sheet gives a
// scroll area's content the window's background).

#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

namespace velarion::ui {

class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const int frame = 2 * frameWidth();
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return content + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
};

// `content` (taken over) in a new FittingScrollArea without a parent.
inline QScrollArea* scrolled(QWidget* content) {
    auto* area = new FittingScrollArea();
    auto* holder = new QWidget();
    holder->setObjectName(QStringLiteral("contentArea"));
    holder->setAttribute(Qt::WA_StyledBackground, true);
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    holder_layout->addWidget(content);
    area->setWidget(holder);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own for Tab: the focus goes to the controls in it, which the area scrolls into view.
    area->setFocusPolicy(Qt::NoFocus);
    return area;
}

} // namespace velarion::ui
