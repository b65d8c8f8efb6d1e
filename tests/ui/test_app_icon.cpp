/*
 * Checks how the application icon is found and loaded, with a temporary folder set as the
 * application's: once holding only a PNG, once empty.
 */
#include "core/utils/paths.h"
#include "ui/app_icon.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velarion;

namespace {
// The destructor also runs when a failed ASSERT leaves the test early, so the next test starts
// from the old folder.
struct AppDirGuard {
    QString old = application_dir();
    ~AppDirGuard() { set_application_dir(old); }
};
} // namespace

TEST(AppIcon, PngAloneIsRegisteredUnderTenSizes) {
    AppDirGuard guard;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("resources");
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(dir.path() + "/resources/icon.png"));
    set_application_dir(dir.path());
    EXPECT_EQ(resolve_app_icon_path(), dir.path() + "/resources/icon.png");
    const QIcon icon = load_app_icon();
    EXPECT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    // The single 64x64 picture must be offered at ten sizes, smaller and larger than itself alike.
    EXPECT_EQ(sizes.size(), 10);
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
}

TEST(AppIcon, NoFilesGiveAnEmptyIcon) {
    AppDirGuard guard;
    QTemporaryDir dir;
    set_application_dir(dir.path());
    EXPECT_FALSE(resolve_app_icon_path().has_value());
    EXPECT_TRUE(load_app_icon().isNull());
}
