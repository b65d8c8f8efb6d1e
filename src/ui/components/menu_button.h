#pragma once
// A push button with a drop-down menu of checkable choices, used where a combo box would be: each item is
// a menu action with a text and a data value; the checked action is the current item and the button shows
// its text. Only a user's pick emits the change signals.

#include <QPushButton>
#include <QVariant>

class QAction;
class QMenu;

namespace velarion::ui {

class MenuButton : public QPushButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget* parent = nullptr);

    // Appends an item; the first item of an empty button becomes current, silently.
    void addItem(const QString& text, const QVariant& data = QVariant());
    // The current item's data; a null value without items.
    QVariant currentData() const;
    // The current item's text; "" without items.
    QString currentText() const;
    // The current item's index; -1 without items.
    int currentIndex() const;
    // The index of the first item whose data equals `data`, or -1.
    int findData(const QVariant& data) const;
    // Makes item `index` current, silently; an index outside the items is ignored.
    void setCurrentIndex(int index);
    // Removes every item; the text becomes "". Silent.
    void clear();
    int count() const;

signals:
    void currentIndexChanged(int index);
    void currentDataChanged(const QVariant& data);

private:
    void on_action_triggered(QAction* picked);
    void check_only(const QAction* action);

    QMenu* menu_;
};

} // namespace velarion::ui
