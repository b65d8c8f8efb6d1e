/*
 * Pins down the design tokens and the sheet built from them, first as text and then on live
 * widgets. The text tests compare token names and values, count the template's references and
 * blocks, and check how build_qss substitutes names and reports unknown ones. The widget tests
 * install a sheet through SheetGuard, show real widgets, and read back their fonts or grabbed
 * pixels. The counts and names written here belong to the template and token sets, so adding a
 * block, a reference or a token means changing them together.
 */
#include "ui/theme/qss.h"
#include "ui/theme/style_hooks.h"
#include "ui/theme/tokens.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace velarion::ui;

namespace {

// Keeps the order and any duplicates, so comparing the result also checks the sequence of the
// tokens.
QStringList names_of(const TokenList& tokens) {
    QStringList names;
    for (const auto& [name, value] : tokens)
        names << name;
    return names;
}

// Gives one entry for each occurrence, not for each name; the capture leaves out the braces.
QStringList referenced_names() {
    QStringList names;
    QRegularExpressionMatchIterator it = QRegularExpression(TOKEN_REF_PATTERN).globalMatch(qss_template());
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

// Uses the build_qss form that takes a template, so a test can pass its own text. Only
// UnknownTokenError is turned into a message.
std::string build_error(const QString& qss, const TokenMap& tokens) {
    try {
        build_qss(qss, tokens);
    } catch (const UnknownTokenError& e) {
        return e.what();
    }
    return "no error";
}

// The sheet installed for the duration of a test.
struct SheetGuard {
    // The sheet applies to the whole application. Tests declare the guard before their widgets, so
    // the widgets are destroyed first and the sheet is cleared last, also when an ASSERT leaves
    // the test early.
    explicit SheetGuard(const TokenList& tokens) { qApp->setStyleSheet(build_qss(to_token_map(tokens))); }
    ~SheetGuard() { qApp->setStyleSheet(QString()); }
};

// 23 colours, 2 font families, 6 font sizes, 7 spaces and 4 radii: 42 names, in the order the
// token lists must have.
const QStringList EXPECTED_NAMES = {
    "color.bg",           "color.surface",    "color.surface-2",  "color.border",     "color.border-strong",
    "color.text",         "color.text-2",     "color.text-muted", "color.primary",    "color.primary-hover",
    "color.primary-soft", "color.success",    "color.success-bg", "color.success-fg", "color.warning",
    "color.warning-bg",   "color.warning-fg", "color.danger",     "color.danger-bg",  "color.danger-fg",
    "color.info",         "color.info-bg",    "color.info-fg",    "font.family.ui",   "font.family.mono",
    "font.size.h1",       "font.size.h2",     "font.size.h3",     "font.size.body",   "font.size.small",
    "font.size.label",    "space.xs",         "space.sm",         "space.md",         "space.lg",
    "space.xl",           "space.2xl",        "space.3xl",        "radius.sm",        "radius.md",
    "radius.lg",          "radius.full"};

} // namespace

TEST(DesignTokens, BothSetsHoldTheFortyTwoNamesInOrder) {
    EXPECT_EQ(names_of(light_tokens()), EXPECTED_NAMES);
    EXPECT_EQ(names_of(dark_tokens()), EXPECTED_NAMES);
}

TEST(DesignTokens, OnlyColoursDifferBetweenTheThemes) {
    const QRegularExpression hex("^#[0-9a-f]{6}$");
    const QRegularExpression px("^[0-9]+px$");
    // Pairs the two sets by index, which works because the test above requires the same names in
    // the same order.
    for (qsizetype i = 0; i < light_tokens().size(); ++i) {
        const auto& [name, light] = light_tokens()[i];
        const QString dark = dark_tokens()[i].second;
        if (name.startsWith("color.")) {
            EXPECT_TRUE(hex.match(light).hasMatch()) << name.toStdString();
            EXPECT_TRUE(hex.match(dark).hasMatch()) << name.toStdString();
            // A colour that is equal in both sets fails here, so each colour needs a value of its
            // own per theme.
            EXPECT_NE(light, dark) << name.toStdString();
        } else {
            EXPECT_EQ(light, dark) << name.toStdString();
            // The families are lists of names; the remaining tokens are whole pixel numbers such
            // as "13px".
            if (!name.startsWith("font.family.")) {
                EXPECT_TRUE(px.match(light).hasMatch()) << name.toStdString();
            }
        }
    }
}

TEST(DesignTokens, FamiliesPutTheInstalledFontsBeforeTheGenericOne) {
    const TokenMap tokens = to_token_map(light_tokens());
    // Families are tried from left to right, so the delivered font has to come first and the
    // generic one last as the fallback.
    EXPECT_EQ(tokens["font.family.ui"],
              "'Inter', 'Segoe UI', 'SF Pro Text', 'DejaVu Sans', 'Noto Sans', system-ui, sans-serif");
    EXPECT_TRUE(tokens["font.family.mono"].startsWith("'JetBrains Mono', "));
    EXPECT_TRUE(tokens["font.family.mono"].endsWith(", monospace"));
    // Light secondary text and dark warning text keep the values other parts rely on.
    EXPECT_EQ(tokens["color.text-2"], "#4b5563");
    // The dark set's warning text is the very colour that the light set uses behind its warnings.
    EXPECT_EQ(to_token_map(dark_tokens())["color.warning-fg"], tokens["color.warning-bg"]);
}

TEST(StyleSheet, EveryReferencedTokenExistsAndSixAreUnused) {
    const QStringList refs = referenced_names();
    // Counts occurrences, repeats included; the set below reduces them to 36 names, and 42 - 36
    // leaves the six unused ones.
    EXPECT_EQ(refs.size(), 188);
    const QSet<QString> distinct(refs.begin(), refs.end());
    EXPECT_EQ(distinct.size(), 36);
    for (const TokenList* set : {&light_tokens(), &dark_tokens()}) {
        const TokenMap map = to_token_map(*set);
        for (const QString& name : distinct)
            EXPECT_TRUE(map.contains(name)) << name.toStdString();
    }
    // Naming the unused tokens makes the test fail both when a token drops out of the template and
    // when one of the six comes into use.
    QSet<QString> unused;
    for (const QString& name : EXPECTED_NAMES)
        if (!distinct.contains(name))
            unused.insert(name);
    EXPECT_EQ(unused,
              (QSet<QString>{"color.info", "space.md", "space.lg", "space.xl", "space.2xl", "space.3xl"}));
}

TEST(StyleSheet, BuildingLeavesNoReferenceAndKeepsTheNinetyEightBlocks) {
    for (const TokenList* set : {&light_tokens(), &dark_tokens()}) {
        const QString qss = build_qss(to_token_map(*set));
        EXPECT_FALSE(QRegularExpression(TOKEN_REF_PATTERN).match(qss).hasMatch());
        // Counts braces that end a line and braces that begin one. Equal numbers show that each
        // block opened is also closed after the substitution.
        EXPECT_EQ(qss.count(QRegularExpression("\\{\\s*\\n")), 98);
        EXPECT_EQ(qss.count(QRegularExpression("\\n\\}")), 98);
    }
    const QString light = build_qss(to_token_map(light_tokens()));
    EXPECT_TRUE(light.contains(
        "* {\n    font-family: 'Inter', 'Segoe UI', 'SF Pro Text', 'DejaVu Sans', 'Noto Sans', "
        "system-ui, sans-serif;\n    font-size: 13px;\n    color: #111827;\n}"));
    // Two references in one declaration are both replaced.
    EXPECT_TRUE(light.contains("border-radius: 8px 8px 0 0;"));
    const QString dark = build_qss(to_token_map(dark_tokens()));
    EXPECT_TRUE(dark.contains("QMainWindow, QDialog {\n    background-color: #0f1117;\n}"));
    // The only literal colour is the white text of the filled buttons.
    QSet<QString> literal_colours;
    // Searches the template, not the built sheet, where the token values would show up as literal
    // colours too.
    QRegularExpressionMatchIterator it =
        QRegularExpression("#[0-9a-fA-F]{3,8}\\b").globalMatch(qss_template());
    while (it.hasNext())
        literal_colours.insert(it.next().captured(0));
    EXPECT_EQ(literal_colours, QSet<QString>{"#ffffff"});
}

TEST(StyleSheet, UnknownTokenFailsWithItsNameAndNoPartialSheet) {
    // With no tokens at all, the first reference in the template is the one reported.
    EXPECT_EQ(build_error(qss_template(), {}), "QSS template references unknown token: 'font.family.ui'");
    TokenMap without_lg = to_token_map(light_tokens());
    without_lg.remove("radius.lg");
    EXPECT_EQ(build_error(qss_template(), without_lg), "QSS template references unknown token: 'radius.lg'");
    // Its first use is in the drop-zone block.
    const qsizetype first = qss_template().indexOf("{radius.lg}");
    // Locates the reference between the block's header and the first closing brace after it, so a
    // use of radius.lg placed earlier in the template makes this fail.
    const qsizetype block = qss_template().indexOf("QFrame[role=\"dropzone\"] {");
    ASSERT_GE(block, 0);
    EXPECT_GT(first, block);
    EXPECT_LT(first, qss_template().indexOf("\n}", block));
}

TEST(StyleSheet, SubstitutionIsOnePassAndLeavesNonReferencesAlone) {
    struct Case {
        QString qss;
        TokenMap tokens;
        QString expected;
    };
    // First row: the "{y}" that came in as a value stays, although y is known. Second: values go
    // in with their spaces. Third: a name cannot be empty, start with a digit or underscore, or
    // contain a space or underscore; such text is left alone and raises no error even without
    // tokens. Fourth: dots, dashes and digits are allowed inside a name, the block's own braces
    // survive, and a surplus token does no harm.
    const Case cases[] = {
        {"a {x} b", {{"x", "{y}"}, {"y", "Z"}}, "a {y} b"},
        {"{x}{x}", {{"x", " v "}}, " v  v "},
        {"{} { } {1a} {_a} {a b} {a_b}", {}, "{} { } {1a} {_a} {a b} {a_b}"},
        {"Q { c: {color.x-1.y}; }", {{"color.x-1.y", "#000000"}, {"unused", "u"}}, "Q { c: #000000; }"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_qss(c.qss, c.tokens), c.expected) << c.qss.toStdString();
}

TEST(StyleSheet, ARoleChangeShowsOnlyAfterTheWidgetIsPolishedAgain) {
    SheetGuard sheet(light_tokens());
    QLabel label("Heading");
    label.setProperty("role", "muted");
    label.show();
    QApplication::processEvents();
    ASSERT_TRUE(label.font().italic());
    // Setting the property alone does not make Qt match the selectors again, so the label stays
    // italic.
    label.setProperty("role", "panel-header");
    EXPECT_TRUE(label.font().italic());
    // The property already holds "panel-header" here; going through "muted" first makes the second
    // call a real change of value.
    set_style_hook(&label, "role", "muted");
    set_style_hook(&label, "role", "panel-header");
    EXPECT_FALSE(label.font().italic());
    EXPECT_EQ(label.font().weight(), QFont::DemiBold);
    EXPECT_EQ(label.font().pixelSize(), 14);
}

TEST(StyleSheet, TheMonospaceRoleWinsOverTheGeneralFontRule) {
    SheetGuard sheet(light_tokens());
    // A fixed-pitch font set directly is overridden by the sheet's general family ...
    QTextEdit direct;
    direct.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    direct.show();
    QApplication::processEvents();
    // Looks at the document's default font, the one the text is laid out with, and not only at the
    // widget's.
    EXPECT_FALSE(QFontInfo(direct.document()->defaultFont()).fixedPitch());
    // ... while the monospace role gives the monospace family at the small size, for both text views.
    QTextEdit rich;
    QPlainTextEdit plain;
    for (QWidget* view : {static_cast<QWidget*>(&rich), static_cast<QWidget*>(&plain)}) {
        view->show();
        QApplication::processEvents();
        set_monospace(view, true);
        EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());
        EXPECT_EQ(view->font().pixelSize(), 12);
        // This is the first family asked for, installed or not; fixedPitch() above judges the font
        // that was really found.
        EXPECT_EQ(view->font().families().value(0), "JetBrains Mono");
    }
    EXPECT_TRUE(QFontInfo(rich.document()->defaultFont()).fixedPitch());
    EXPECT_TRUE(QFontInfo(plain.document()->defaultFont()).fixedPitch());
    // Without the role the view falls back to the general rule: proportional font, 13 pixels.
    set_monospace(&rich, false);
    EXPECT_FALSE(QFontInfo(rich.document()->defaultFont()).fixedPitch());
    EXPECT_EQ(rich.font().pixelSize(), 13);
}

// The unfilled part of a progress bar takes the theme's surface, so the percentage drawn in the theme's text
// colour stays readable in the dark theme (the style's own groove is light).
TEST(StyleSheet, AProgressBarsGrooveFollowsTheTheme) {
    for (const TokenList* set : {&light_tokens(), &dark_tokens()}) {
        SheetGuard sheet(*set);
        const TokenMap map = to_token_map(*set);
        QProgressBar bar;
        bar.setRange(0, 100);
        bar.setValue(10);
        bar.resize(300, 24);
        bar.show();
        QApplication::processEvents();
        const QImage image = bar.grab().toImage();
        // 10 of 100 fills about 30 of the 300 pixels. The sample at x = 280 lies well beyond that
        // and away from the centre, where the percentage may be drawn.
        const QColor groove = image.pixelColor(image.width() - 20, image.height() / 2);
        const QColor expected(map.value("color.surface-2"));
        // Lightness runs from 0 to 255, so 8 allows a slight shading but not a light groove in the
        // dark theme.
        EXPECT_LE(std::abs(groove.lightness() - expected.lightness()), 8)
            << groove.name().toStdString() << " against " << expected.name().toStdString();
    }
}

// The sheet's button borders hide the style's focus frame, so the keyboard user would not see which button
// Space or Enter presses: the focused button of every role is framed in a colour of its own, at the same
// size as the others.
TEST(StyleSheet, TheButtonWithTheKeyboardFocusIsFramedInEveryRole) {
    for (const TokenList* set : {&light_tokens(), &dark_tokens()}) {
        SheetGuard sheet(*set);
        const TokenMap map = to_token_map(*set);
        for (const QString role : {"", "primary", "danger", "ghost"}) {
            SCOPED_TRACE(role.isEmpty() ? std::string("plain") : role.toStdString());
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            auto* focused = new QPushButton("Salva", &window);
            auto* other = new QPushButton("Salva", &window);
            // Same text and same role, so the focus is the only difference left between the two
            // buttons.
            for (QPushButton* button : {focused, other}) {
                button->setProperty("role", role);
                layout->addWidget(button);
            }
            window.show();
            // A widget has the keyboard focus only in the active window, so the window is
            // activated before the focus is checked.
            QApplication::setActiveWindow(&window);
            focused->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_TRUE(focused->hasFocus());
            EXPECT_EQ(focused->size(), other->size());
            const QImage with_focus = focused->grab().toImage();
            const QImage without = other->grab().toImage();
            // The middle of the left edge, just inside the rounded corners.
            const QPoint edge(0, with_focus.height() / 2);
            const QColor frame = with_focus.pixelColor(edge);
            EXPECT_NE(frame, without.pixelColor(edge)) << frame.name().toStdString();
            // Primary and danger buttons are framed in the text colour, the plain and ghost ones
            // in the primary colour.
            const QColor expected(role == "primary" || role == "danger" ? map.value("color.text")
                                                                        : map.value("color.primary"));
            EXPECT_LE(std::abs(frame.lightness() - expected.lightness()), 24)
                << frame.name().toStdString() << " against " << expected.name().toStdString();
        }
    }
}
