// Renders the kit's widgets in light and dark into <build>/gallery for a person to look at, and checks that
// each picture was drawn under its own theme.

#include "gallery.h"

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <gtest/gtest.h>

using velarion::gallery::Shot;

TEST(Gallery, EveryKitWidgetIsRenderedInBothThemes) {
    const QList<Shot> shots = velarion::gallery::render_kit(VELARION_GALLERY_DIR);
    ASSERT_EQ(shots.size() % 2, 0);
    ASSERT_GE(shots.size(), 10);
    for (qsizetype i = 0; i < shots.size(); i += 2) {
        const Shot& light = shots[i];
        const Shot& dark = shots[i + 1];
        ASSERT_EQ(light.name, dark.name);
        EXPECT_EQ(light.theme, "light");
        EXPECT_EQ(dark.theme, "dark");
        for (const Shot* shot : {&light, &dark}) {
            EXPECT_TRUE(QFileInfo(shot->path).isFile()) << shot->path.toStdString();
            EXPECT_EQ(QImageReader(shot->path).size(), shot->image.size()) << shot->path.toStdString();
            EXPECT_FALSE(shot->image.isNull());
        }
        EXPECT_NE(light.image, dark.image) << light.name.toStdString();
        // The top-left pixel is the widget's own background: the theme's surface, or the secondary
        // surface for the footer and the tab bar's strip.
        const QColor light_bg = light.image.pixelColor(1, 1);
        const QColor dark_bg = dark.image.pixelColor(1, 1);
        if (light.name == "status_footer") {
            EXPECT_EQ(light_bg, QColor("#f3f4f6"));
            EXPECT_EQ(dark_bg, QColor("#1f232c"));
        } else if (light.name != "tabs_table") {
            EXPECT_EQ(light_bg, QColor("#ffffff")) << light.name.toStdString();
            EXPECT_EQ(dark_bg, QColor("#181b22")) << light.name.toStdString();
        }
    }
}

TEST(Gallery, TheSheetInPlaceBeforeComesBack) {
    qApp->setStyleSheet("QLabel { color: #123456; }");
    const QList<Shot> shots = velarion::gallery::render_both_themes(
        VELARION_GALLERY_DIR, "selftest_label", [] { return std::make_unique<QLabel>("Sample"); });
    EXPECT_EQ(shots.size(), 2);
    EXPECT_EQ(qApp->styleSheet(), "QLabel { color: #123456; }");
    qApp->setStyleSheet(QString());
}
