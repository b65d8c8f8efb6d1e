/*
 * Keeps the choice in the menu's actions: each action carries its item's text, its data and a
 * check mark, and lookups scan the actions in menu order. Both ways of choosing an item set the
 * button's text and then leave one action checked, but only the menu's triggered signal leads to
 * the change signals.
 */
#include "ui/components/menu_button.h"

#include <QAction>
#include <QMenu>

namespace velarion::ui {

MenuButton::MenuButton(QWidget* parent) : QPushButton(parent), menu_(new QMenu(this)) {
    setMenu(menu_);
    connect(menu_, &QMenu::triggered, this, &MenuButton::on_action_triggered);
}

void MenuButton::addItem(const QString& text, const QVariant& data) {
    QAction* action = menu_->addAction(text);
    action->setData(data);
    action->setCheckable(true);
    // Size 1 means the item just added is the only one; later items leave the current choice
    // alone.
    if (menu_->actions().size() == 1)
        setCurrentIndex(0);
}

QVariant MenuButton::currentData() const {
    for (const QAction* action : menu_->actions())
        if (action->isChecked())
            return action->data();
    return QVariant();
}

QString MenuButton::currentText() const {
    return text();
}

int MenuButton::currentIndex() const {
    const QList<QAction*> actions = menu_->actions();
    for (int i = 0; i < actions.size(); ++i)
        if (actions[i]->isChecked())
            return i;
    return -1;
}

int MenuButton::findData(const QVariant& data) const {
    const QList<QAction*> actions = menu_->actions();
    for (int i = 0; i < actions.size(); ++i)
        if (actions[i]->data() == data)
            return i;
    return -1;
}

void MenuButton::setCurrentIndex(int index) {
    const QList<QAction*> actions = menu_->actions();
    if (index < 0 || index >= actions.size())
        return;
    setText(actions[index]->text());
    check_only(actions[index]);
}

void MenuButton::clear() {
    menu_->clear();
    setText(QString());
}

int MenuButton::count() const {
    return static_cast<int>(menu_->actions().size());
}

void MenuButton::check_only(const QAction* action) {
    // Qt toggles a checkable action before it reports the pick, so picking the current item again
    // unchecks it; this pass checks it again.
    for (QAction* each : menu_->actions())
        each->setChecked(each == action);
}

void MenuButton::on_action_triggered(QAction* picked) {
    setText(picked->text());
    check_only(picked);
    const int index = static_cast<int>(menu_->actions().indexOf(picked));
    // Text and check marks are already updated, so a slot that calls currentData() or
    // currentIndex() sees the new item. Picking the current item again emits too.
    emit currentIndexChanged(index);
    emit currentDataChanged(picked->data());
}

} // namespace velarion::ui
