/*
 * Lays items out in rows from left to right and starts a new row when the width runs out.
 * arrange() does the work in two modes: heightForWidth() has it only measure, setGeometry() has it
 * place the items too, so both come to the same rows for the same width. Items whose isEmpty() is
 * true, such as hidden widgets, take no room. Separators are recognised by a dynamic property and
 * are moved out of sight where they would begin a row after the first.
 */
#include "ui/components/flow_layout.h"

#include <QFrame>
#include <QWidget>

#include <algorithm>

namespace velarion::ui {

namespace {

constexpr const char* kSeparatorProperty = "flowSeparator";

bool is_separator(const QLayoutItem* item) {
    return item->widget() && item->widget()->property(kSeparatorProperty).toBool();
}

} // namespace

void FlowLayout::mark_separator(QWidget* widget) {
    widget->setProperty(kSeparatorProperty, true);
}

void FlowLayout::add_separator() {
    auto* line = new QFrame(parentWidget());
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    mark_separator(line);
    addWidget(line);
}

FlowLayout::FlowLayout(QWidget* parent, int horizontal_spacing, int vertical_spacing)
    : QLayout(parent), horizontal_spacing_(horizontal_spacing), vertical_spacing_(vertical_spacing) {
    setContentsMargins(0, 0, 0, 0);
    // What spacing() answers: the room between two items of a row.
    QLayout::setSpacing(horizontal_spacing);
}

FlowLayout::~FlowLayout() {
    // The layout owns its items and must free them itself. Deleting a widget's item does not
    // delete the widget, which belongs to its parent.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    // At the narrowest each item has a row alone, so the widest one sets the width; the size hint
    // counts too, as arrange() places items by it. Hints of 140x72 and 20x16, with smaller
    // minimums, give 140x72 before margins, while sizeHint() with a spacing of 6 gives 166x72.
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    bool first = true;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (first ? 0 : horizontal_spacing_);
        height = std::max(height, hint.height());
        first = false;
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // The visible items, split into rows that fit the width (an item wider than the row gets one alone).
    QList<QList<QLayoutItem*>> rows(1);
    int x = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const int width = item->sizeHint().width();
        // With an area 300 wide and a spacing of 6, widths 140, 20 and 140 give x = 140, then 166;
        // 166 + 6 + 140 = 312 is too wide, so the third item starts a row.
        if (!rows.last().isEmpty() && x + horizontal_spacing_ + width > area.width()) {
            rows.append(QList<QLayoutItem*>());
            x = 0;
        }
        // The row stays empty and x stays 0, so the next item takes the start of the row. A
        // separator that opens the first row is kept.
        if (rows.last().isEmpty() && is_separator(item) && rows.size() > 1) {
            // Nothing to set apart at the start of a row: it goes beyond the right edge, where it is not
            // seen.
            if (apply)
                item->setGeometry(QRect(QPoint(rect.right() + 10000, rect.top()), item->sizeHint()));
            continue;
        }
        x += (rows.last().isEmpty() ? 0 : horizontal_spacing_) + width;
        rows.last().append(item);
    }
    int y = area.top();
    bool first_row = true;
    for (const QList<QLayoutItem*>& row : rows) {
        // A row is empty when there are no visible items or when only separators followed the last
        // break; it adds neither height nor spacing.
        if (row.isEmpty())
            continue;
        int row_height = 0;
        for (const QLayoutItem* item : row)
            row_height = std::max(row_height, item->sizeHint().height());
        if (!first_row)
            y += vertical_spacing_;
        if (apply) {
            // Starts one spacing below zero to cancel the one added after the last item: 140 and
            // 20 give -6 + 146 + 26 = 166, and centring in 300 moves the row right by (300 - 166)
            // / 2 = 67.
            int used = -horizontal_spacing_;
            for (const QLayoutItem* item : row)
                used += std::min(item->sizeHint().width(), area.width()) + horizontal_spacing_;
            int left = area.left();
            if (alignment() & Qt::AlignHCenter)
                left += std::max(0, (area.width() - used) / 2);
            for (QLayoutItem* item : row) {
                const QSize hint = item->sizeHint();
                const int width = std::min(hint.width(), area.width());
                item->setGeometry(QRect(left, y + (row_height - hint.height()) / 2, width, hint.height()));
                left += width + horizontal_spacing_;
            }
        }
        y += row_height;
        first_row = false;
    }
    const QMargins margins = contentsMargins();
    return y - area.top() + margins.top() + margins.bottom();
}

} // namespace velarion::ui
