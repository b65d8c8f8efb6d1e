/*
 * Builds the badge, card, empty state, flow layout and status footer and checks their structure,
 * style hooks, geometry and painted colours. Structure is compared as text: items_of turns a
 * layout into a list of strings. Painting is checked by grabbing a widget into an image and
 * reading pixels from it. The application style sheet, the theme and the language are shared by
 * the whole process, so tests that change the style sheet clear it afterwards, and the one that
 * changes the language ends in English.
 */
#include "core/i18n.h"
#include "ui/components/badge.h"
#include "ui/components/card.h"
#include "ui/components/empty_state.h"
#include "ui/components/flow_layout.h"
#include "ui/components/status_footer.h"
#include "ui/theme/manager.h"
#include "ui/theme/qss.h"
#include "ui_test_helpers.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::ui;
namespace vt = velarion::testing;

namespace {

// Turns the constructor's exception into its message so that the exact wording can be compared.
// Another exception type is not caught here and fails the calling test.
std::string badge_error(const QString& variant) {
    try {
        Badge badge("x", variant);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

// The widgets a layout holds, in order ("stretch" for a spacer, "layout" for a nested layout).
QStringList items_of(QLayout* layout) {
    QStringList items;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // A layout item is a widget, a spacer or a nested layout, and the accessors for the other
        // two kinds return null, so this chain identifies it.
        if (item->widget()) {
            const QWidget* w = item->widget();
            // Entries are built as class name, then "#" and the object name, then a label's text,
            // as in "QLabel#emptyStateTitle Nothing yet". Missing parts are left out, and the icon
            // label's text is skipped.
            const QString name = w->objectName().isEmpty() ? QString() : "#" + w->objectName();
            const auto* label = qobject_cast<const QLabel*>(w);
            items << QString(w->metaObject()->className()) + name +
                         (label && !label->text().isEmpty() && !w->objectName().startsWith("emptyStateIcon")
                              ? " " + label->text()
                              : QString());
        } else if (item->spacerItem()) {
            items << "stretch";
        } else if (item->layout()) {
            items << "layout";
        }
    }
    return items;
}

// Converts first, so the comparison does not depend on the format that the grab delivers. The
// coordinates are image pixels and match widget coordinates at a device pixel ratio of 1.
QRgb pixel(const QImage& image, int x, int y) {
    return image.convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

// Limits the application-wide style sheet to one test. The destructor also runs when an ASSERT
// leaves the test early. Declare it before the widgets, so that it outlives them.
struct ThemeSheet {
    explicit ThemeSheet(const char* theme) { install_theme_sheet(theme); }
    ~ThemeSheet() { qApp->setStyleSheet(QString()); }
};

} // namespace

TEST(Badge, TextIsUpperCasedCentredAndTheVariantIsAStyleHook) {
    Badge badge("ok now", "success");
    EXPECT_EQ(badge.text(), "OK NOW");
    EXPECT_EQ(badge.alignment(), Qt::AlignCenter);
    EXPECT_EQ(badge.property("badge").toString(), "success");
    EXPECT_EQ(badge.variant(), "success");
    // Without a variant the badge falls back to muted, in the accessor and in the style property
    // alike.
    EXPECT_EQ(Badge("plain").variant(), "muted");
    EXPECT_EQ(Badge("plain").property("badge").toString(), "muted");
}

TEST(Badge, AVariantOutsideTheFiveFails) {
    const std::string tail = ". Must be one of ('success', 'warning', 'danger', 'info', 'muted')";
    // Matching is case-sensitive: "Success" is refused although "success" is valid, and the
    // message quotes the value as it was given.
    EXPECT_EQ(badge_error("Success"), "Invalid badge variant: 'Success'" + tail);
    EXPECT_EQ(badge_error("primary"), "Invalid badge variant: 'primary'" + tail);
    EXPECT_EQ(badge_error(""), "Invalid badge variant: ''" + tail);
    for (const QString& variant : Badge::valid_variants())
        EXPECT_EQ(badge_error(variant), "no error");
    QWidget parent;
    EXPECT_THROW(Badge("x", "bad", &parent), std::invalid_argument);
    // A constructor that throws must leave no half-built label behind in the parent.
    EXPECT_TRUE(parent.findChildren<QLabel*>().isEmpty());
}

TEST(Badge, DrawsAPillInItsVariantColours) {
    ThemeSheet sheet("light");
    QWidget host;
    host.setObjectName("host");
    // The black host makes the corner outside the pill distinguishable from the fill. The #host
    // selector keeps this rule from applying to the badge, which a rule without a selector would
    // do.
    host.setStyleSheet("#host { background-color: #000000; }");
    host.resize(100, 40);
    auto* badge = new Badge("info", "info", &host);
    badge->setGeometry(20, 10, 60, 20);
    host.show();
    QApplication::processEvents();
    const QImage image = host.grab().toImage();
    // The badge covers x 20 to 79 and y 10 to 29 of the host, so this point is at its horizontal
    // middle, three pixels below its top edge.
    EXPECT_EQ(QColor(pixel(image, 50, 13)), QColor("#e0f2fe")); // the info fill
    // The badge's corner lies outside the pill and shows the host.
    EXPECT_EQ(QColor(pixel(image, 20, 10)), QColor("#000000"));
    // The same pixel row as the corner above, but at the middle, where the pill reaches the
    // badge's edge.
    EXPECT_EQ(QColor(pixel(image, 50, 10)), QColor("#e0f2fe"));
}

TEST(Card, AHeaderShowsItsTitleUpperCasedThenTheSeparatorThenTheBody) {
    // Created without a parent: the card moves it into its header, which then owns and deletes it.
    auto* right = new QPushButton("More");
    Card card("Original text", right);
    EXPECT_EQ(card.objectName(), "card");
    // Lets a QWidget subclass paint the background and border that the style sheet gives it.
    EXPECT_TRUE(card.testAttribute(Qt::WA_StyledBackground));
    auto* outer = qobject_cast<QVBoxLayout*>(card.layout());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(outer->spacing(), 0);
    EXPECT_EQ(items_of(outer), (QStringList{"QWidget#cardHeader", "QFrame", "QWidget"}));
    // Index 2 is the body, which has to take up the spare height.
    EXPECT_EQ(outer->stretch(2), 1);
    auto* separator = qobject_cast<QFrame*>(outer->itemAt(1)->widget());
    EXPECT_EQ(separator->frameShape(), QFrame::HLine);
    EXPECT_EQ(separator->frameShadow(), QFrame::Plain);
    QWidget* header = outer->itemAt(0)->widget();
    EXPECT_EQ(header->layout()->contentsMargins(), QMargins(12, 8, 12, 8));
    EXPECT_EQ(items_of(header->layout()), (QStringList{"QLabel ORIGINAL TEXT", "stretch", "QPushButton"}));
    EXPECT_EQ(header->findChild<QLabel*>()->property("role").toString(), "panel-header");
    EXPECT_EQ(right->parentWidget(), header);
    // Callers add their content through body_layout, so it must belong to the body widget and not
    // to the card's outer layout.
    EXPECT_EQ(card.body_layout->parentWidget(), outer->itemAt(2)->widget());
    EXPECT_EQ(card.body_layout->count(), 0);
}

TEST(Card, AnEmptyHeaderStillHasItsRowAndNoHeaderHasOnlyTheBody) {
    // A title passed as a string builds the header row and the separator; std::nullopt, used
    // below, leaves both out.
    Card empty_title(QString(""));
    EXPECT_EQ(items_of(empty_title.layout()), (QStringList{"QWidget#cardHeader", "QFrame", "QWidget"}));
    EXPECT_EQ(empty_title.findChild<QLabel*>()->text(), "");

    // Lives on the stack and is declared before the card, so the card is destroyed first. If the
    // card became its parent, it would try to delete a stack object; without a header it must
    // leave the widget alone.
    QPushButton right("unused");
    Card no_header(std::nullopt, &right);
    EXPECT_EQ(items_of(no_header.layout()), (QStringList{"QWidget"}));
    EXPECT_EQ(right.parentWidget(), nullptr);
}

TEST(Card, PaintsItsStyledBackgroundAndFrame) {
    ThemeSheet sheet("dark");
    Card card("Title");
    card.resize(200, 120);
    card.show();
    QApplication::processEvents();
    const QImage image = card.grab().toImage();
    EXPECT_EQ(QColor(pixel(image, 100, 100)), QColor("#181b22")); // surface
    // The card is 120 pixels high, so row 119 is its last one and holds the border, while row 100
    // lies inside the surface.
    EXPECT_EQ(QColor(pixel(image, 100, 119)), QColor("#2a2f3a")); // bottom border
}

TEST(EmptyState, TitleOnlyHoldsTheIconDiscAndTheTitle) {
    EmptyState state("file-text", "Nothing yet");
    auto* outer = qobject_cast<QVBoxLayout*>(state.layout());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->alignment(), Qt::AlignCenter);
    EXPECT_EQ(outer->spacing(), 12);
    EXPECT_EQ(outer->contentsMargins(), QMargins(32, 32, 32, 32));
    EXPECT_EQ(items_of(outer), (QStringList{"QLabel#emptyStateIcon", "QLabel#emptyStateTitle Nothing yet"}));
    EXPECT_EQ(outer->itemAt(0)->alignment(), Qt::AlignHCenter);
    QLabel* icon = state.icon_label();
    EXPECT_EQ(icon->size(), QSize(56, 56));
    // Equal minimum and maximum sizes keep the layout from stretching or squeezing the disc.
    EXPECT_EQ(icon->minimumSize(), QSize(56, 56));
    EXPECT_EQ(icon->maximumSize(), QSize(56, 56));
    // Measured in device independent pixels, so the size also holds for a pixmap rendered at a
    // higher pixel ratio.
    EXPECT_EQ(icon->pixmap().deviceIndependentSize().toSize(), QSize(24, 24));
    auto* title = qobject_cast<QLabel*>(outer->itemAt(1)->widget());
    EXPECT_TRUE(title->wordWrap());
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(state.objectName().isEmpty());
}

TEST(EmptyState, StepsAreNumberedCardsJoinedByArrows) {
    struct Case {
        QString subtitle;
        QStringList steps;
        QStringList outer;
        QStringList row;
    };
    const QString arrow = QString("QLabel ") + QChar(0x2192);
    // Here outer is the panel's own layout and row the nested one with the steps. A subtitle adds
    // one label and any steps add one nested layout, so the cases have 2, 3, 3 and 4 outer
    // entries. Arrows stand between cards only: one step has none, three steps have two.
    const Case cases[] = {
        {"", {}, {"QLabel#emptyStateIcon", "QLabel#emptyStateTitle T"}, {}},
        {"Sub", {}, {"QLabel#emptyStateIcon", "QLabel#emptyStateTitle T", "QLabel Sub"}, {}},
        {"",
         {"one"},
         {"QLabel#emptyStateIcon", "QLabel#emptyStateTitle T", "layout"},
         {"QFrame#emptyStateStep"}},
        {"Sub",
         {"one", "two", "three"},
         {"QLabel#emptyStateIcon", "QLabel#emptyStateTitle T", "QLabel Sub", "layout"},
         {"QFrame#emptyStateStep", arrow, "QFrame#emptyStateStep", arrow, "QFrame#emptyStateStep"}},
    };
    for (const Case& c : cases) {
        EmptyState state("file-text", "T", c.subtitle, c.steps);
        EXPECT_EQ(items_of(state.layout()), c.outer) << c.steps.size();
        if (c.steps.isEmpty())
            continue;
        // The step row comes last in the panel, after the subtitle if there is one, so its index
        // follows from the expected list.
        auto* row =
            dynamic_cast<velarion::ui::FlowLayout*>(state.layout()->itemAt(c.outer.size() - 1)->layout());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->spacing(), 6);
        EXPECT_EQ(items_of(row), c.row);
        for (int i = 0; i < row->count(); ++i) {
            // Picks out the arrows: a step card is a plain QFrame, for which this cast gives null.
            auto* label = qobject_cast<QLabel*>(row->itemAt(i)->widget());
            if (label) {
                EXPECT_EQ(label->property("role").toString(), "muted");
            }
        }
        for (int n = 1; n <= c.steps.size(); ++n) {
            // Cards and arrows alternate, so card n is at (n - 1) * 2: cards 1, 2 and 3 at 0, 2
            // and 4. QLabel derives from QFrame, so the cast would accept an arrow too; the
            // comparison of the row above is what tells them apart.
            auto* card = qobject_cast<QFrame*>(row->itemAt((n - 1) * 2)->widget());
            EXPECT_EQ(card->minimumWidth(), 140);
            EXPECT_EQ(card->maximumWidth(), 140);
            EXPECT_EQ(card->minimumHeight(), 72);
            EXPECT_EQ(card->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
            EXPECT_EQ(items_of(card->layout()), (QStringList{QString("QLabel#emptyStateStepNum %1").arg(n),
                                                             "QLabel " + c.steps[n - 1]}));
            auto* text = qobject_cast<QLabel*>(card->layout()->itemAt(1)->widget());
            EXPECT_TRUE(text->wordWrap());
            EXPECT_EQ(text->minimumHeight(), 32);
            EXPECT_EQ(text->property("role").toString(), "muted");
        }
    }
}

TEST(EmptyState, ALongStepTextWrapsInsideItsFixedWidthCard) {
    // The phrase has 45 characters, so three repeats give 135, far too many for one line in a card
    // 140 pixels wide with margins of 10 on each side.
    EmptyState state("file-text", "T", "",
                     {QString("a long step text that cannot fit on one line ").repeated(3)});
    state.resize(600, 400);
    state.show();
    QApplication::processEvents();
    auto* card = state.findChild<QFrame*>("emptyStateStep");
    ASSERT_NE(card, nullptr);
    // The panel is 600 wide and has room to spare, yet the card must not grow with its text.
    EXPECT_EQ(card->width(), 140);
}

TEST(EmptyState, NarrowerThanItsStepsTheyWrapCentredAndNothingIsCutOff) {
    EmptyState state("file-text", "Nothing anonymized yet", "Personal data is found and replaced here.",
                     {"Drop a file", "Click Anonymize", "Copy or save the result"});
    // Three cards side by side need at least 3 * 140 = 420 pixels, so a minimum width below 300
    // shows that the hint allows for wrapping.
    EXPECT_LT(state.minimumSizeHint().width(), 300);
    state.resize(300, 600);
    state.show();
    QApplication::processEvents();
    const QList<QFrame*> cards = state.findChildren<QFrame*>("emptyStateStep");
    ASSERT_EQ(cards.size(), 3);
    for (const QFrame* card : cards) {
        // A card's own position is relative to its parent widget, so it is mapped to the panel
        // before the two rectangles are compared.
        const QRect geometry(card->mapTo(&state, QPoint(0, 0)), card->size());
        EXPECT_TRUE(state.rect().contains(geometry));
        EXPECT_EQ(card->width(), 140);
    }
    // Two cards no longer fit in one row: the third is below the first, and each row is centred.
    EXPECT_GT(cards[2]->y(), cards[0]->y());
    const int left_gap = cards[2]->mapTo(&state, QPoint(0, 0)).x();
    const int right_gap = state.width() - (left_gap + cards[2]->width());
    // With a panel of 300 and a card of 140, centring leaves about 80 on each side; the tolerance
    // absorbs rounding and uneven halves.
    EXPECT_LE(std::abs(left_gap - right_gap), 2);
}

TEST(FlowLayout, WrapsAtTheWidthSkipsHiddenWidgetsAndSeparatorsAtARowsStart) {
    QWidget row;
    // The 10 is the gap between items in a row and the 4 the gap between rows, as the sums below
    // show.
    auto* layout = new velarion::ui::FlowLayout(&row, 10, 4);
    QList<QWidget*> items;
    for (int i = 0; i < 4; ++i) {
        auto* item = new QWidget(&row);
        item->setFixedSize(100, 20 + i); // different heights: a row is as tall as its tallest item
        items << item;
    }
    auto* separator = new QFrame(&row);
    separator->setFixedSize(2, 20);
    velarion::ui::FlowLayout::mark_separator(separator);
    layout->addWidget(items[0]);
    layout->addWidget(items[1]);
    layout->addWidget(separator);
    layout->addWidget(items[2]);
    layout->addWidget(items[3]);
    // All in one row: four items of 100, the separator of 2 and four gaps of 10 make 442, and the
    // tallest item, the last, gives 23.
    EXPECT_EQ(layout->sizeHint(), QSize(4 * 100 + 2 + 4 * 10, 23));
    // The widest and the tallest single item, since the layout can shrink to one item a row.
    EXPECT_EQ(layout->minimumSize(), QSize(100, 23));
    // 215 pixels: two items a row; the separator would start the second row and takes no room there.
    EXPECT_EQ(layout->heightForWidth(215), 21 + 4 + 23);
    row.resize(215, layout->heightForWidth(215));
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(items[0]->pos(), QPoint(0, 0));
    EXPECT_EQ(items[1]->pos(), QPoint(110, 0));
    // The second row starts at 21 + 4 = 25. Items are centred vertically in their row, but the
    // spare pixel halves to 0 in integer division, so y stays 25.
    EXPECT_EQ(items[2]->pos(), QPoint(0, 25 + (23 - 22) / 2));
    EXPECT_EQ(items[3]->pos().x(), 110);
    // The dropped separator is placed outside the row's rectangle, so it cannot show up there.
    EXPECT_FALSE(separator->geometry().intersects(row.rect()));
    // A hidden item takes no room: the separator and the next one move up into its place.
    items[1]->hide();
    row.resize(240, layout->heightForWidth(240));
    // Hiding a widget only posts a layout request, so the new positions are reliable once the
    // events have been processed.
    QApplication::processEvents();
    // Item 0 ends at 100, so the separator stands at 110 and item 2 at 110 + 2 + 10 = 122, ending
    // at 222. Item 3 would end at 332, past 240, and wraps. The first row is now 22 high, which
    // puts the 20 high separator at y 1 and the next row at 26.
    EXPECT_EQ(separator->pos(), QPoint(110, (22 - 20) / 2));
    EXPECT_EQ(items[2]->pos(), QPoint(122, 0));
    EXPECT_EQ(items[3]->pos(), QPoint(0, 22 + 4));
}

TEST(EmptyState, TheIconFollowsTheThemeAndAMissingIconStillBuildsThePanel) {
    ThemeManager& manager = ThemeManager::instance();
    // A fake light system scheme and an explicit preference fix the starting colour, whatever the
    // desktop is set to.
    manager.set_scheme_source(std::make_unique<vt::FakeColorScheme>(ColorScheme::Light));
    manager.set_user_pref("light");
    EmptyState state("file-text", "T");
    EXPECT_TRUE(vt::near_color(vt::ink_color(state.icon_label()->pixmap().toImage()), QColor("#4b5563"), 8));
    // The same panel is read again without being rebuilt, so it has to replace its pixmap itself
    // when the theme changes. Switching back afterwards shows that it keeps following.
    manager.set_user_pref("dark");
    EXPECT_TRUE(vt::near_color(vt::ink_color(state.icon_label()->pixmap().toImage()), QColor("#cbd5e1"), 8));
    manager.set_user_pref("light");
    EXPECT_TRUE(vt::near_color(vt::ink_color(state.icon_label()->pixmap().toImage()), QColor("#4b5563"), 8));

    EmptyState missing("no-such-icon", "Still here", "sub", {"a", "b"});
    EXPECT_TRUE(missing.icon_label()->pixmap().isNull());
    // The icon label stays in place with a null pixmap, so icon, title, subtitle and step row
    // still make four entries.
    EXPECT_EQ(items_of(missing.layout()).size(), 4);
    qApp->setStyleSheet(QString());
}

TEST(StatusFooter, ShowsDashesUntilItsOwnerTellsIt) {
    StatusFooter footer;
    EXPECT_EQ(footer.objectName(), "statusFooter");
    EXPECT_TRUE(footer.testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(footer.session_text(), QString(QChar(0x2014)));
    EXPECT_EQ(footer.ner_text(), QString("NER ") + QChar(0x2014));
    EXPECT_EQ(footer.layout()->contentsMargins(), QMargins(8, 0, 8, 0));
    EXPECT_EQ(footer.layout()->spacing(), 16);
    const QStringList items = items_of(footer.layout());
    EXPECT_EQ(items.size(), 3);
    // The stretch in the middle pushes the entries on either side of it to opposite ends of the
    // footer.
    EXPECT_EQ(items[1], "stretch");
    for (QLabel* label : footer.findChildren<QLabel*>())
        EXPECT_EQ(label->property("role").toString(), "muted");
}

TEST(StatusFooter, SessionTextComesFromTheCatalog) {
    StatusFooter footer;
    // Chosen after the footer was built, so the wording has to be looked up when set_session runs
    // and not in the constructor.
    init_i18n("en");
    footer.set_session("3FA92C1B", 14);
    EXPECT_EQ(footer.session_text(), QString("Session 3FA92C1B ") + QChar(0x00b7) + " 14 mappings");
    // The session id may be a number as well as text.
    footer.set_session(42, 0);
    EXPECT_EQ(footer.session_text(), QString("Session 42 ") + QChar(0x00b7) + " 0 mappings");
    init_i18n("it");
    footer.set_session("ABCDEF01", 1);
    // The wording does not follow the count: 1 also gives "mappature".
    EXPECT_EQ(footer.session_text(), QString("Sessione ABCDEF01 ") + QChar(0x00b7) + " 1 mappature");
    init_i18n("en");
    // Setting the session must leave the NER text as it was.
    EXPECT_EQ(footer.ner_text(), QString("NER ") + QChar(0x2014));
}

TEST(StatusFooter, NerTextUpperCasesOnlyTheCode) {
    StatusFooter footer;
    const QString dot = QString(" ") + QChar(0x00b7) + " ";
    struct Case {
        QString code, engine, expected;
    };
    // One footer goes through the rows in order, so each row also checks that nothing of the
    // previous one remains. The engine is appended unchanged: "de" with "lg" gives "NER DE", the
    // separator and a lower-case "lg".
    const Case cases[] = {
        {"it", "", "NER IT"},
        {"de", "lg", "NER DE" + dot + "lg"},
        {"en", "trf (HF)", "NER EN" + dot + "trf (HF)"},
        {"", "", "NER "},
        {"fr", "", "NER FR"}, // a call without an engine drops the one shown before
    };
    for (const Case& c : cases) {
        footer.set_ner_lang(c.code, c.engine);
        // Converted because QString has no operator for standard streams, which the failure
        // message is written to.
        EXPECT_EQ(footer.ner_text(), c.expected) << c.code.toStdString();
    }
    // After all these calls the session label must still show its initial text.
    EXPECT_EQ(footer.session_text(), QString(QChar(0x2014)));
}
