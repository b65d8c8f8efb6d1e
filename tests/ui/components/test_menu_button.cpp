/*
 * Drives a MenuButton through its own calls and through its menu's actions, then checks which item
 * is current, which actions are checked and which signals fire. Changes made from code must stay
 * silent, while triggering an action must emit currentIndexChanged and then currentDataChanged.
 * Where silence is expected a QSignalSpy counts emissions; where signals are expected, connected
 * lambdas record their order and the state seen at that moment.
 */
#include "ui/components/menu_button.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <gtest/gtest.h>

using velarion::ui::MenuButton;

namespace {

// Reads the check marks in menu order, so position i of the result belongs to item i.
QList<bool> checks(const MenuButton& button) {
    QList<bool> states;
    for (const QAction* action : button.menu()->actions())
        states << action->isChecked();
    return states;
}

// What a user's pick does: the menu's action is triggered (Qt toggles a checkable action first).
void pick(MenuButton& button, int index) {
    button.menu()->actions().at(index)->trigger();
}

} // namespace

TEST(MenuButton, ANewButtonHasNoCurrentItem) {
    MenuButton button;
    EXPECT_EQ(button.currentText(), "");
    EXPECT_EQ(button.currentIndex(), -1);
    EXPECT_FALSE(button.currentData().isValid());
}

TEST(MenuButton, TheFirstItemBecomesCurrentSilently) {
    MenuButton button;
    // The spies are attached before the first addItem, so a signal sent while item 0 becomes
    // current would be counted.
    QSignalSpy index_spy(&button, &MenuButton::currentIndexChanged);
    QSignalSpy data_spy(&button, &MenuButton::currentDataChanged);
    button.addItem("A", 1);
    button.addItem("B", 2);
    EXPECT_EQ(button.text(), "A");
    EXPECT_EQ(button.currentIndex(), 0);
    EXPECT_EQ(button.currentData(), QVariant(1));
    EXPECT_EQ(checks(button), (QList<bool>{true, false}));
    EXPECT_TRUE(button.menu()->actions().at(1)->isCheckable());
    EXPECT_EQ(index_spy.count(), 0);
    EXPECT_EQ(data_spy.count(), 0);
}

TEST(MenuButton, SetCurrentIndexIsSilentAndIgnoresIndicesOutsideTheItems) {
    MenuButton button;
    button.addItem("A", 1);
    button.addItem("B", 2);
    QSignalSpy index_spy(&button, &MenuButton::currentIndexChanged);
    struct Case {
        int index;
        QString text;
        int current;
    };
    // The cases share one button and run in order, so each starts from what the last one left: 1
    // moves to B, then -1 and 2 (one past the end) leave B in place; 0 moves to A, then 99 leaves
    // A in place.
    const Case cases[] = {{1, "B", 1}, {-1, "B", 1}, {2, "B", 1}, {0, "A", 0}, {99, "A", 0}};
    for (const Case& c : cases) {
        button.setCurrentIndex(c.index);
        EXPECT_EQ(button.currentText(), c.text) << c.index;
        EXPECT_EQ(button.currentIndex(), c.current) << c.index;
        EXPECT_EQ(checks(button).count(true), 1) << c.index;
    }
    EXPECT_EQ(index_spy.count(), 0);
}

TEST(MenuButton, AUserPickEmitsIndexThenDataWithTheStateAlreadyUpdated) {
    MenuButton button;
    button.addItem("A", "a");
    button.addItem("B", "b");
    button.addItem("C", "c");
    QStringList seen;
    // Reads the button from inside the slot, so the recorded line proves that text and data
    // already belong to the new index when the signal arrives.
    QObject::connect(&button, &MenuButton::currentIndexChanged, [&](int index) {
        seen << QString("index %1 %2 %3")
                    .arg(index)
                    .arg(button.currentText(), button.currentData().toString());
    });
    QObject::connect(&button, &MenuButton::currentDataChanged,
                     [&](const QVariant& data) { seen << "data " + data.toString(); });
    pick(button, 2);
    EXPECT_EQ(seen, (QStringList{"index 2 C c", "data c"}));
    EXPECT_EQ(checks(button), (QList<bool>{false, false, true}));
    // Picking the current item again keeps it checked and signals again.
    seen.clear();
    pick(button, 2);
    EXPECT_EQ(seen, (QStringList{"index 2 C c", "data c"}));
    EXPECT_EQ(checks(button), (QList<bool>{false, false, true}));
    EXPECT_EQ(button.currentIndex(), 2);
}

TEST(MenuButton, FindDataAnswersTheFirstMatch) {
    MenuButton button;
    button.addItem("none");
    button.addItem("x1", "x");
    button.addItem("x2", "x");
    button.addItem("three", 3);
    EXPECT_EQ(button.findData("x"), 1);
    EXPECT_EQ(button.findData(3), 3);
    // An item added without data matches an invalid QVariant, so "none" at index 0 is found.
    EXPECT_EQ(button.findData(QVariant()), 0);
    EXPECT_EQ(button.findData("y"), -1);
}

TEST(MenuButton, ClearEmptiesTheButtonAndTheNextItemBecomesCurrent) {
    MenuButton button;
    button.addItem("A", 1);
    button.addItem("B", 2);
    // Moves off index 0 first, so that clear has a later position to reset.
    button.setCurrentIndex(1);
    QSignalSpy index_spy(&button, &MenuButton::currentIndexChanged);
    button.clear();
    EXPECT_EQ(button.count(), 0);
    EXPECT_EQ(button.currentText(), "");
    EXPECT_EQ(button.currentIndex(), -1);
    EXPECT_FALSE(button.currentData().isValid());
    button.addItem("C", 3);
    EXPECT_EQ(button.currentText(), "C");
    EXPECT_EQ(button.currentData(), QVariant(3));
    EXPECT_EQ(index_spy.count(), 0);
}
