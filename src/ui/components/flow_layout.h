#pragma once
// A row of controls that wraps: items are placed left to right at their size hints and a new row starts
// where the next item would not fit, so a narrow window (a small screen, a large scale factor) never cuts a
// control off. Rows are as tall as their tallest item, which sets the items' vertical centre. Hidden
// widgets take no room, nor does a separator (a widget marked with mark_separator) that a wrap has put at
// the start of a row. Rows start at the left, or are centred when the layout's alignment says
// Qt::AlignHCenter. The layout owns its items, as every QLayout does.

#include <QLayout>
#include <QList>

namespace velarion::ui {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int horizontal_spacing = 8, int vertical_spacing = 6);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The widest item: the narrowest the row can be without cutting one off.
    QSize minimumSize() const override;
    // Every item in one row.
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // Marks `widget` as a separator between groups of the row.
    static void mark_separator(QWidget* widget);
    // Adds a vertical line, marked as a separator, to the row (its parent widget owns it).
    void add_separator();

    int horizontal_spacing() const { return horizontal_spacing_; }
    int vertical_spacing() const { return vertical_spacing_; }

private:
    // Lays the items out in `rect` (placing them when `apply`); the height it takes, margins included.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int horizontal_spacing_;
    int vertical_spacing_;
};

} // namespace velarion::ui
