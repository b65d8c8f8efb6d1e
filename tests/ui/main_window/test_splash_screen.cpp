// The start-up splash: its size from the picture, its texts and its painting without a picture.

#include "core/i18n.h"
#include "core/settings_store.h"
#include "ui/splash_screen.h"
#include "ui_test_helpers.h"

#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using velarion::ui::StartupSplash;

// Checks the splash window without the rest of the application: the size calculation as a plain
// function, then real windows with and without a picture, and the choice of tagline. The
// application directory decides whether a picture is found, and a stored flag decides which
// tagline is shown, so the tests set these up before they build a splash or ask for a text.
TEST(StartupSplash, SizeFollowsThePictureWithinTheLimits) {
    // The proportions are kept and fractions cut off: 300x200 widens to 520, and 520 / 1.5 =
    // 346.67 gives 346. A square picture stops at the height of 420. The very wide 2000x500 is
    // raised to a height of 280, which makes it 1120 wide. No picture gives 620x340.
    const struct {
        QSize picture;
        QSize expected;
    } cases[] = {
        {{}, {620, 340}},          {{1000, 500}, {760, 380}},  {{300, 200}, {520, 346}},
        {{1600, 900}, {746, 420}}, {{2000, 500}, {1120, 280}}, {{800, 800}, {420, 420}},
        {{400, 800}, {210, 420}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartupSplash::compute_splash_size(c.picture), c.expected)
            << c.picture.width() << "x" << c.picture.height();
}

TEST(StartupSplash, WithoutLogoIsABlackWindowWithTheLabelsAtTheBottom) {
    velarion::testing::AppDirGuard guard;
    QTemporaryDir empty;
    // Must come before the splash is constructed, so that it looks for its picture in an empty
    // directory.
    velarion::set_application_dir(empty.path());
    QSettings().setValue(velarion::settings_keys::FIRST_ML_LOAD_DONE, false);
    StartupSplash splash(QStringLiteral("dev"));
    EXPECT_TRUE(splash.background().isNull());
    EXPECT_EQ(splash.size(), QSize(620, 340));
    // The mask leaves other window flags out of the comparison.
    EXPECT_EQ(splash.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen),
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen);
    EXPECT_EQ(splash.title_label()->text(), QStringLiteral("Velarion"));
    EXPECT_EQ(splash.version_label()->text(), QStringLiteral("vdev"));
    splash.show();
    const QImage image = splash.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::black));
    // The labels sit at the bottom: the title is in the lower half.
    EXPECT_GT(splash.title_label()->geometry().top(), splash.height() / 2);
}

TEST(StartupSplash, FirstRunTaglineUntilTheWindowWasBuiltOnce) {
    QSettings().setValue(velarion::settings_keys::FIRST_ML_LOAD_DONE, false);
    const QString first = StartupSplash::choose_tagline();
    EXPECT_EQ(first, velarion::t(QStringLiteral("splash.tagline.first_run")));
    QSettings().setValue(velarion::settings_keys::FIRST_ML_LOAD_DONE, true);
    QStringList everyday;
    for (const QString& key : StartupSplash::tagline_keys())
        everyday << velarion::t(key);
    // The call may return any of the everyday texts, so membership is checked over several calls
    // instead of one fixed text.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(everyday.contains(StartupSplash::choose_tagline()));
    EXPECT_FALSE(everyday.contains(first));
}

TEST(StartupSplash, WithTheDeliveredLogoThePictureFillsTheWindow) {
    velarion::testing::AppDirGuard guard;
    StartupSplash splash(QStringLiteral("1.2.3"));
    if (splash.background().isNull())
        GTEST_SKIP() << "resources/logo.png is not beside the test build";
    // The expected size comes from the same function the table above checks with fixed numbers;
    // what is tested here is that the window uses it.
    EXPECT_EQ(splash.size(), StartupSplash::compute_splash_size(splash.background().size()));
    EXPECT_EQ(splash.version_label()->text(), QStringLiteral("v1.2.3"));
    splash.show();
    // save does not create missing directories, so the path is made first.
    QDir().mkpath(VELARION_GALLERY_DIR);
    splash.grab().save(QStringLiteral(VELARION_GALLERY_DIR "/splash.png"));
}
