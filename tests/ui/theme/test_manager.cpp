/*
 * Checks how a stored preference and the system's colour scheme resolve to the light or dark
 * theme, and what installing that theme changes: the sheet, icon cache, palette, fonts and drawn
 * pixels. The fixture clears the stored entry and the sheet, then a test builds its manager,
 * usually over a fake scheme it can switch by hand. Expected sheets come from the token sets
 * through build_qss and are compared as whole strings. Settings, sheet and palette belong to the
 * whole process, so tests that change the palette put it back. The last tests grab widgets as
 * images and measure contrast.
 */
#include "core/settings_store.h"
#include "ui/theme/fonts.h"
#include "ui/theme/icons.h"
#include "ui/theme/manager.h"
#include "ui/theme/qss.h"
#include "ui/theme/theme.h"
#include "ui/theme/tokens.h"
#include "ui_test_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace velarion;
using namespace velarion::ui;
namespace vt = velarion::testing;
using vt::FakeColorScheme;

namespace {

const QString KEY = settings_keys::APPEARANCE_THEME;

// Any name but "dark" gives the light sheet. The manager takes no part in it, so equality with
// qApp's sheet shows that the manager installed the complete text.
QString sheet(const char* theme) {
    return build_qss(to_token_map(QString(theme) == "dark" ? dark_tokens() : light_tokens()));
}

// A fresh store entry (or none) and no sheet before each case.
class ThemeManagerTest : public ::testing::Test {
protected:
    // Has to run before a test builds its manager, because an entry left by an earlier test would
    // otherwise decide the preference; TearDown leaves the entry alone.
    void SetUp() override {
        app_settings()->remove(KEY);
        qApp->setStyleSheet(QString());
    }
    void TearDown() override { qApp->setStyleSheet(QString()); }

    // Tests call this ahead of make(): a manager goes on with the preference it already has, even
    // when the entry is removed later.
    void store(const QString& value) { app_settings()->setValue(KEY, value); }
    QVariant stored() const { return app_settings()->value(KEY); }

    // A manager over a fake scheme; the fake stays owned by the manager.
    std::unique_ptr<ThemeManager> make(ColorScheme scheme, FakeColorScheme** fake = nullptr) {
        auto source = std::make_unique<FakeColorScheme>(scheme);
        // Read before the move, after which `source` is null. The pointer is good only as long as
        // the returned manager lives.
        if (fake)
            *fake = source.get();
        return std::make_unique<ThemeManager>(std::move(source));
    }
};

// WCAG's contrast ratio of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance: the weights add up to 1, so black gives 0 and white 1, and their
    // contrast is 1.05 / 0.05 = 21.
    auto luminance = [](const QColor& c) {
        // Undoes the sRGB curve, which is linear near black and a power above it: 0.5 becomes
        // (0.555 / 1.055)^2.4, about 0.21.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger value on top makes the order of the two colours irrelevant; equal colours
    // give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The highest contrast between any pixel of `rect` in `image` and `background`.
double strongest_contrast(const QImage& image, const QRect& rect, const QColor& background) {
    // 1 is the lowest ratio possible, so an empty rectangle reports no contrast at all.
    double best = 1.0;
    // QRect's bottom() and right() are the last pixels inside, hence `<=`. The rectangle counts
    // image pixels, which match widget coordinates only at a device pixel ratio of 1.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

// The indicator of a check box or radio button, in the widget's pixels.
template <typename Button> QRect indicator_rect(Button& button, QStyle::SubElement element) {
    // The option carries the button's state and size, and the button itself is passed too, as a
    // style sheet's rules are looked up by widget. The result is relative to the button, so
    // callers move it by the button's position.
    QStyleOptionButton option;
    option.initFrom(&button);
    return button.style()->subElementRect(element, &option, &button);
}

// Gives the message so that a test can compare the exact text. Any other exception type passes
// through and fails the test.
std::string invalid_pref_error(ThemeManager& manager, const QString& pref) {
    try {
        manager.set_user_pref(pref);
    } catch (const InvalidThemePreference& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST_F(ThemeManagerTest, NothingStoredFollowsADarkSystem) {
    auto manager = make(ColorScheme::Dark);
    EXPECT_EQ(manager->user_pref(), "auto");
    EXPECT_EQ(manager->current(), "dark");
    EXPECT_EQ(qApp->styleSheet(), QString()); // construction installs nothing
    manager->apply();
    EXPECT_EQ(qApp->styleSheet(), sheet("dark"));
    // Falling back to "auto" and applying it does not write the default into the store.
    EXPECT_FALSE(stored().isValid());
}

// A scheme the system cannot tell counts as light. Each temporary manager lives until its
// statement ends, long enough for current().
TEST_F(ThemeManagerTest, UnknownSchemeAndLightSchemeResolveToLight) {
    for (ColorScheme scheme : {ColorScheme::Unknown, ColorScheme::Light})
        EXPECT_EQ(make(scheme)->current(), "light");
}

// "Dark" differs from a valid value only in case, so the comparison is case-sensitive. A value
// that is not understood is left in the store instead of being overwritten with "auto".
TEST_F(ThemeManagerTest, AStoredValueOutsideTheThreeCountsAsAutoAndStaysStored) {
    for (const QString& value : {QStringLiteral("Dark"), QStringLiteral("blue"), QStringLiteral("")}) {
        store(value);
        auto manager = make(ColorScheme::Dark);
        EXPECT_EQ(manager->user_pref(), "auto") << value.toStdString();
        manager->set_user_pref("auto"); // already the preference: nothing is written
        EXPECT_EQ(stored().toString(), value);
    }
    // A valid entry beats the system: light is kept although the scheme is dark.
    store("light");
    EXPECT_EQ(make(ColorScheme::Dark)->current(), "light");
}

TEST_F(ThemeManagerTest, PickingDarkFromAutoOnALightSystem) {
    auto manager = make(ColorScheme::Light);
    manager->apply();
    // Kept as a base, so that the check below counts just the install caused by the new
    // preference.
    const int installs = manager->install_count();
    QSignalSpy changed(manager.get(), &ThemeManager::theme_changed);
    manager->set_user_pref("dark");
    EXPECT_EQ(stored().toString(), "dark");
    EXPECT_EQ(manager->user_pref(), "dark");
    EXPECT_EQ(manager->current(), "dark");
    EXPECT_EQ(qApp->styleSheet(), sheet("dark"));
    EXPECT_EQ(manager->install_count(), installs + 1);
    // An ASSERT, since the next line reads the first signal and must not run on an empty list.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), "dark");
}

// The preference goes from "auto" to "light" while the resolved theme stays light. It is stored
// and the sheet is installed a second time, after the one from apply(), but theme_changed reports
// only a change of the resolved theme.
TEST_F(ThemeManagerTest, PickingLightFromAutoOnALightSystemInstallsAgainWithoutSignal) {
    auto manager = make(ColorScheme::Light);
    manager->apply();
    QSignalSpy changed(manager.get(), &ThemeManager::theme_changed);
    manager->set_user_pref("light");
    EXPECT_EQ(stored().toString(), "light");
    EXPECT_EQ(manager->install_count(), 2);
    EXPECT_EQ(qApp->styleSheet(), sheet("light"));
    EXPECT_EQ(changed.count(), 0);
}

// The new value is compared with the preference in memory, not with the store: although the entry
// is gone, "dark" over "dark" neither writes nor installs.
TEST_F(ThemeManagerTest, TheSamePreferenceAgainDoesNothing) {
    store("dark");
    auto manager = make(ColorScheme::Light);
    manager->apply();
    app_settings()->remove(KEY); // a write would bring it back
    QSignalSpy changed(manager.get(), &ThemeManager::theme_changed);
    manager->set_user_pref("dark");
    EXPECT_FALSE(stored().isValid());
    EXPECT_EQ(manager->install_count(), 1);
    EXPECT_EQ(changed.count(), 0);
}

// The value is rejected before anything is touched: preference, store, sheet and listeners stay as
// they were.
TEST_F(ThemeManagerTest, AnInvalidPreferenceFailsAndChangesNothing) {
    auto manager = make(ColorScheme::Light);
    manager->apply();
    QSignalSpy changed(manager.get(), &ThemeManager::theme_changed);
    EXPECT_EQ(invalid_pref_error(*manager, "Dark"), "Invalid theme preference: 'Dark'");
    EXPECT_EQ(invalid_pref_error(*manager, ""), "Invalid theme preference: ''");
    EXPECT_EQ(manager->user_pref(), "auto");
    EXPECT_FALSE(stored().isValid());
    EXPECT_EQ(manager->install_count(), 1);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ThemeManagerTest, SystemChangesAreFollowedOnlyUnderAuto) {
    struct Case {
        const char* pref;
        ColorScheme from, to;
        int installs; // after apply() and the change
        QStringList signals_seen;
        const char* sheet_after;
    };
    // Under "auto" each notice from the scheme installs again, so the count is 1 from apply() plus
    // 1. The light to light row shows that this happens without a signal when the theme stays the
    // same. With a chosen theme the notice is ignored and the count stays at 1.
    const Case cases[] = {
        {"auto", ColorScheme::Dark, ColorScheme::Light, 2, {"light"}, "light"},
        {"auto", ColorScheme::Light, ColorScheme::Dark, 2, {"dark"}, "dark"},
        {"auto", ColorScheme::Light, ColorScheme::Light, 2, {}, "light"},
        {"light", ColorScheme::Light, ColorScheme::Dark, 1, {}, "light"},
        {"dark", ColorScheme::Dark, ColorScheme::Light, 1, {}, "dark"},
    };
    for (const Case& c : cases) {
        store(c.pref);
        FakeColorScheme* fake = nullptr;
        auto manager = make(c.from, &fake);
        manager->apply();
        QSignalSpy changed(manager.get(), &ThemeManager::theme_changed);
        fake->set(c.to);
        // All signals are collected, so a surplus one fails the comparison as well as a missing
        // one.
        QStringList seen;
        for (const auto& args : changed)
            seen << args[0].toString();
        EXPECT_EQ(seen, c.signals_seen) << c.pref;
        EXPECT_EQ(manager->install_count(), c.installs) << c.pref;
        EXPECT_EQ(qApp->styleSheet(), sheet(c.sheet_after)) << c.pref;
    }
}

TEST_F(ThemeManagerTest, InstallingASheetEmptiesTheIconCacheAndSetsTheThemeIconColour) {
    vt::AppDirGuard guard;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("resources/icons");
    QFile svg(dir.path() + "/resources/icons/dot.svg");
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    // One square fills the whole view box in currentColor, so the ink measured below can only be
    // the colour the icon loader put in.
    svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="4" )"
              R"(fill="currentColor"/></svg>)");
    svg.close();
    set_application_dir(dir.path());

    auto manager = make(ColorScheme::Light);
    manager->apply();
    const QColor light_ink = vt::ink_color(Icon("dot", 8).pixmap(8, 8).toImage());
    EXPECT_TRUE(vt::near_color(light_ink, QColor("#4b5563"))) << light_ink.name().toStdString();
    // The same name and size again must come from the cache, without a read. After the switch to
    // dark exactly one more read is due; a cache left in place would keep handing out the light
    // ink.
    const int reads = icon_file_reads();
    Icon("dot", 8);
    EXPECT_EQ(icon_file_reads(), reads);
    manager->set_user_pref("dark");
    const QColor dark_ink = vt::ink_color(Icon("dot", 8).pixmap(8, 8).toImage());
    EXPECT_EQ(icon_file_reads(), reads + 1);
    EXPECT_TRUE(vt::near_color(dark_ink, QColor("#cbd5e1"))) << dark_ink.name().toStdString();
}

// Uses the real scheme source, which judges the application's palette by its window colour.
// Installing a theme also sets the palette's link colour, so the manager's own change could come
// back to it as a system change and start a loop.
TEST_F(ThemeManagerTest, TheSystemSchemeFollowsThePaletteWithoutLooping) {
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor("#202020"));
    QApplication::setPalette(dark);
    auto manager = std::make_unique<ThemeManager>(std::make_unique<SystemColorScheme>());
    EXPECT_EQ(manager->current(), "dark");
    QSignalSpy changed(manager.get(), &ThemeManager::theme_changed);
    manager->apply();
    // Runs pending events, so that a notice arriving through the event loop would show up in the
    // counts below.
    QApplication::processEvents();
    manager->apply(); // installing the sheet again must not look like a system change
    QApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(manager->install_count(), 2);
    EXPECT_EQ(qApp->styleSheet(), sheet("dark"));

    QPalette light = original;
    light.setColor(QPalette::Window, QColor("#f0f0f0"));
    QApplication::setPalette(light);
    QApplication::processEvents();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), "light");
    // Two from the apply() calls and one from the palette that turned light.
    EXPECT_EQ(manager->install_count(), 3);
    EXPECT_EQ(qApp->styleSheet(), sheet("light"));
    QApplication::setPalette(original);
}

TEST_F(ThemeManagerTest, TheFacadeWorksOnTheOneManager) {
    ThemeManager& manager = ThemeManager::instance();
    EXPECT_EQ(&manager, &ThemeManager::instance());
    // A fake source makes the result independent of the machine's own scheme. The first
    // set_user_pref below must be a real change: if "dark" were already the preference, nothing
    // would be installed and the sheet would still be empty.
    manager.set_scheme_source(std::make_unique<FakeColorScheme>(ColorScheme::Light));
    set_user_pref("dark");
    EXPECT_EQ(user_pref(), "dark");
    EXPECT_EQ(current_theme(), "dark");
    EXPECT_EQ(qApp->styleSheet(), sheet("dark"));
    set_user_pref("light");
    apply_theme(*qApp);
    EXPECT_EQ(qApp->styleSheet(), sheet("light"));
    EXPECT_THROW(set_user_pref("system"), InvalidThemePreference);
    EXPECT_EQ(user_pref(), "light");
}

TEST(FontRegistry, RegistersOtfAndTtfOnceTheFolderExists) {
    const QString fonts = QDir(vt::AppDirGuard().old).filePath("resources/fonts");
    ASSERT_TRUE(QFile::exists(fonts + "/DejaVuSans.ttf"));
    QTemporaryDir dir;
    const QString folder = dir.path() + "/fonts";
    FontRegistry registry;
    // A missing folder is not remembered as done, so the same registry can try again once the
    // folder is there.
    EXPECT_FALSE(registry.register_folder(folder));
    EXPECT_FALSE(registry.registered());

    QDir().mkpath(folder + "/sub");
    ASSERT_TRUE(QFile::copy(fonts + "/DejaVuSans.ttf", folder + "/B-DejaVu.TTF"));
    ASSERT_TRUE(QFile::copy(fonts + "/DejaVuSans.ttf", folder + "/sub/Nested.ttf"));
    QFile junk(folder + "/a-junk.ttf");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    junk.close();
    const bool have_inter = QFile::exists(fonts + "/Inter-Regular.otf");
    if (have_inter) {
        ASSERT_TRUE(QFile::copy(fonts + "/Inter-Regular.otf", folder + "/C-Inter.otf"));
    }

    // The call succeeds although a-junk.ttf holds no font, and an upper-case .TTF ending is
    // accepted.
    EXPECT_TRUE(registry.register_folder(folder));
    EXPECT_TRUE(registry.registered());
    EXPECT_TRUE(registry.families().contains("DejaVu Sans"));
    if (have_inter) {
        EXPECT_TRUE(registry.families().contains("Inter"));
    }
    const QStringList families = registry.families();
    // With the folder gone, the second call can return true only by relying on the first
    // registration.
    QDir(folder).removeRecursively();
    EXPECT_TRUE(registry.register_folder(folder)); // once registered, never again
    EXPECT_EQ(registry.families(), families);
}

TEST_F(ThemeManagerTest, TheSheetsFamiliesResolveToTheDeliveredFonts) {
    const QString fonts = QDir(vt::AppDirGuard().old).filePath("resources/fonts");
    if (!QFile::exists(fonts + "/Inter-Regular.otf") || !QFile::exists(fonts + "/JetBrainsMono-Regular.ttf"))
        GTEST_SKIP() << "fonts-inter or fonts-jetbrains-mono was not installed when the build ran";
    auto manager = make(ColorScheme::Light);
    manager->apply();
    QLabel label("Text");
    QPlainTextEdit mono;
    mono.setProperty("mode", "mono");
    // Polishing applies the sheet without showing the widget. The "mode" property is set before
    // it, because the sheet's selectors are matched at that moment. QFontInfo then names the font
    // really found, where QFont would just repeat the request.
    label.ensurePolished();
    mono.ensurePolished();
    EXPECT_EQ(QFontInfo(label.font()).family(), "Inter");
    EXPECT_EQ(QFontInfo(mono.font()).family(), "JetBrains Mono");
    EXPECT_TRUE(QFontDatabase::families().contains("Inter"));
}

TEST_F(ThemeManagerTest, LinksInRichTextTakeTheThemesPrimaryColour) {
    const QPalette original = QGuiApplication::palette();
    auto manager = make(ColorScheme::Light);
    for (const char* theme : {"dark", "light"}) {
        manager->set_user_pref(theme);
        const QString primary =
            to_token_map(QString(theme) == "dark" ? dark_tokens() : light_tokens()).value("color.primary");
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Link), QColor(primary)) << theme;
        // The colour a link gets when rich text is read in after the theme was installed.
        QTextDocument document;
        document.setHtml("<p><a href=\"mailto:a@example.com\">a@example.com</a></p>");
        QTextCursor cursor(&document);
        // charFormat() describes the character before the cursor, so position 3 reads the third
        // letter of the link text.
        cursor.setPosition(3);
        EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(primary)) << theme;
    }
    QApplication::setPalette(original);
}

// Small text in the muted colour (hints, table headers, the status footer) stays readable on every surface it
// is put on: WCAG AA asks 4.5:1.
TEST(ThemeContrast, MutedAndSecondaryTextMeetTheSmallTextContrastOnEverySurface) {
    // The sets are told apart by address in the message below, so both functions must return a
    // reference to one lasting object. Two sets, three text colours and three surfaces make 18
    // pairs, each reported on its own.
    for (const TokenList* tokens : {&light_tokens(), &dark_tokens()}) {
        const TokenMap map = to_token_map(*tokens);
        for (const char* text : {"color.text", "color.text-2", "color.text-muted"})
            for (const char* surface : {"color.bg", "color.surface", "color.surface-2"}) {
                const double ratio = contrast(QColor(map.value(text)), QColor(map.value(surface)));
                EXPECT_GE(ratio, 4.5) << (tokens == &dark_tokens() ? "dark " : "light ") << text << " on "
                                      << surface << ": " << ratio;
            }
    }
}

// A ticked box and a selected radio button show their mark against the box in both themes, and the empty ones
// their frame against the surface: 3:1, the contrast WCAG asks of a control and its state.
TEST_F(ThemeManagerTest, CheckMarksAndRadioDotsShowInBothThemes) {
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        ASSERT_TRUE(install_theme_sheet(theme));
        const QColor surface(
            to_token_map(QString(theme) == "dark" ? dark_tokens() : light_tokens()).value("color.surface"));
        QWidget panel;
        panel.setObjectName("contentArea");
        // Makes a plain QWidget paint the background the sheet gives it, which the frames are then
        // measured against.
        panel.setAttribute(Qt::WA_StyledBackground, true);
        auto* ticked = new QCheckBox("a", &panel);
        auto* empty = new QCheckBox("b", &panel);
        auto* selected = new QRadioButton("c", &panel);
        auto* unselected = new QRadioButton("d", &panel);
        ticked->setChecked(true);
        selected->setChecked(true);
        // Rows at 0, 30, 60 and 90 without a layout, leaving a panel 120 high.
        int y = 0;
        for (QWidget* w : {static_cast<QWidget*>(ticked), static_cast<QWidget*>(empty),
                           static_cast<QWidget*>(selected), static_cast<QWidget*>(unselected)}) {
            w->move(4, y);
            y += 30;
        }
        panel.resize(120, y);
        panel.show();
        QApplication::processEvents();
        const QImage image = panel.grab().toImage();

        // Cuts 3 pixels off each side to leave out the frame: 16 by 16 becomes 10 by 10. Otherwise
        // the border alone could reach the contrast asked of the mark.
        auto inner = [](const QRect& r) { return r.adjusted(3, 3, -3, -3); };
        const QRect tick = indicator_rect(*ticked, QStyle::SE_CheckBoxIndicator).translated(ticked->pos());
        const QRect box = indicator_rect(*empty, QStyle::SE_CheckBoxIndicator).translated(empty->pos());
        const QRect dot =
            indicator_rect(*selected, QStyle::SE_RadioButtonIndicator).translated(selected->pos());
        const QRect ring =
            indicator_rect(*unselected, QStyle::SE_RadioButtonIndicator).translated(unselected->pos());
        // The inside of an empty indicator is the box's own colour.
        const QColor box_fill = image.pixelColor(box.center());
        const QColor ring_fill = image.pixelColor(ring.center());
        // The marked indicators are held against the fill of the empty ones, and the empty ones,
        // frame included, against the panel's surface.
        EXPECT_GE(strongest_contrast(image, inner(tick), box_fill), 3.0);
        EXPECT_GE(strongest_contrast(image, inner(dot), ring_fill), 3.0);
        EXPECT_GE(strongest_contrast(image, box, surface), 3.0);
        EXPECT_GE(strongest_contrast(image, ring, surface), 3.0);
    }
}

// The table's corner above the row numbers is drawn like the header beside it, not in the platform's colour.
TEST_F(ThemeManagerTest, TheTableCornerTakesTheHeadersLook) {
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        ASSERT_TRUE(install_theme_sheet(theme));
        QTableWidget table(2, 2);
        table.setHorizontalHeaderLabels({"Type", "Original"});
        table.resize(240, 120);
        table.show();
        QApplication::processEvents();
        const QImage image = table.grab().toImage();
        // Qt's corner widget is a private class, so it is looked up by its public base class.
        auto* corner = table.findChild<QAbstractButton*>();
        ASSERT_NE(corner, nullptr);
        const QColor corner_colour = image.pixelColor(corner->geometry().center());
        const QColor header = QColor(
            to_token_map(QString(theme) == "dark" ? dark_tokens() : light_tokens()).value("color.surface-2"));
        // 1.0 means equal brightness; the limit leaves room for a slight shade.
        EXPECT_LT(contrast(corner_colour, header), 1.3)
            << corner_colour.name().toStdString() << " beside " << header.name().toStdString();
    }
}
