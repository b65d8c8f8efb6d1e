#include "core/settings_store.h"
#include "ui/theme/fonts.h"
#include "ui/theme/icons.h"
#include "ui/theme/manager.h"
#include "ui/theme/qss.h"
#include "ui/theme/theme.h"
#include "ui/theme/tokens.h"
#include "ui_test_helpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::ui;
namespace vt = velarion::testing;
using vt::FakeColorScheme;

namespace {

const QString KEY = settings_keys::APPEARANCE_THEME;

QString sheet(const char* theme) {
    return build_qss(to_token_map(QString(theme) == "dark" ? dark_tokens() : light_tokens()));
}

// A fresh store entry (or none) and no sheet before each case.
class ThemeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_settings()->remove(KEY);
        qApp->setStyleSheet(QString());
    }
    void TearDown() override { qApp->setStyleSheet(QString()); }

    void store(const QString& value) { app_settings()->setValue(KEY, value); }
    QVariant stored() const { return app_settings()->value(KEY); }

    // A manager over a fake scheme; the fake stays owned by the manager.
    std::unique_ptr<ThemeManager> make(ColorScheme scheme, FakeColorScheme** fake = nullptr) {
        auto source = std::make_unique<FakeColorScheme>(scheme);
        if (fake)
            *fake = source.get();
        return std::make_unique<ThemeManager>(std::move(source));
    }
};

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
    EXPECT_FALSE(stored().isValid());
}

TEST_F(ThemeManagerTest, UnknownSchemeAndLightSchemeResolveToLight) {
    for (ColorScheme scheme : {ColorScheme::Unknown, ColorScheme::Light})
        EXPECT_EQ(make(scheme)->current(), "light");
}

TEST_F(ThemeManagerTest, AStoredValueOutsideTheThreeCountsAsAutoAndStaysStored) {
    for (const QString& value : {QStringLiteral("Dark"), QStringLiteral("blue"), QStringLiteral("")}) {
        store(value);
        auto manager = make(ColorScheme::Dark);
        EXPECT_EQ(manager->user_pref(), "auto") << value.toStdString();
        manager->set_user_pref("auto"); // already the preference: nothing is written
        EXPECT_EQ(stored().toString(), value);
    }
    store("light");
    EXPECT_EQ(make(ColorScheme::Dark)->current(), "light");
}

TEST_F(ThemeManagerTest, PickingDarkFromAutoOnALightSystem) {
    auto manager = make(ColorScheme::Light);
    manager->apply();
    const int installs = manager->install_count();
    QSignalSpy changed(manager.get(), &ThemeManager::theme_changed);
    manager->set_user_pref("dark");
    EXPECT_EQ(stored().toString(), "dark");
    EXPECT_EQ(manager->user_pref(), "dark");
    EXPECT_EQ(manager->current(), "dark");
    EXPECT_EQ(qApp->styleSheet(), sheet("dark"));
    EXPECT_EQ(manager->install_count(), installs + 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), "dark");
}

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
    svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="4" )"
              R"(fill="currentColor"/></svg>)");
    svg.close();
    set_application_dir(dir.path());

    auto manager = make(ColorScheme::Light);
    manager->apply();
    const QColor light_ink = vt::ink_color(Icon("dot", 8).pixmap(8, 8).toImage());
    EXPECT_TRUE(vt::near_color(light_ink, QColor("#4b5563"))) << light_ink.name().toStdString();
    const int reads = icon_file_reads();
    Icon("dot", 8);
    EXPECT_EQ(icon_file_reads(), reads);
    manager->set_user_pref("dark");
    const QColor dark_ink = vt::ink_color(Icon("dot", 8).pixmap(8, 8).toImage());
    EXPECT_EQ(icon_file_reads(), reads + 1);
    EXPECT_TRUE(vt::near_color(dark_ink, QColor("#cbd5e1"))) << dark_ink.name().toStdString();
}

TEST_F(ThemeManagerTest, TheSystemSchemeFollowsThePaletteWithoutLooping) {
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor("#202020"));
    QApplication::setPalette(dark);
    auto manager = std::make_unique<ThemeManager>(std::make_unique<SystemColorScheme>());
    EXPECT_EQ(manager->current(), "dark");
    QSignalSpy changed(manager.get(), &ThemeManager::theme_changed);
    manager->apply();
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
    EXPECT_EQ(manager->install_count(), 3);
    EXPECT_EQ(qApp->styleSheet(), sheet("light"));
    QApplication::setPalette(original);
}

TEST_F(ThemeManagerTest, TheFacadeWorksOnTheOneManager) {
    ThemeManager& manager = ThemeManager::instance();
    EXPECT_EQ(&manager, &ThemeManager::instance());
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

    EXPECT_TRUE(registry.register_folder(folder));
    EXPECT_TRUE(registry.registered());
    EXPECT_TRUE(registry.families().contains("DejaVu Sans"));
    if (have_inter) {
        EXPECT_TRUE(registry.families().contains("Inter"));
    }
    const QStringList families = registry.families();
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
        cursor.setPosition(3);
        EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(primary)) << theme;
    }
    QApplication::setPalette(original);
}
