// Icons on a high-density screen: this executable runs the whole application at a scale factor of 2.

#include "ui/components/empty_state.h"
#include "ui/theme/icons.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {
// Set before main() creates the application, which reads it once.
const bool scaled = qputenv("QT_SCALE_FACTOR", "2");
} // namespace

TEST(IconsOnAScaledScreen, AreDrawnWithTheScreensPixels) {
    ASSERT_TRUE(scaled);
    ASSERT_DOUBLE_EQ(qGuiApp->devicePixelRatio(), 2.0);
    velarion::ui::clear_icon_cache();
    const QIcon icon = velarion::ui::Icon("lock", 16);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    const QPixmap pixmap = icon.pixmap(16, 16);
    EXPECT_EQ(pixmap.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2.0);

    velarion::ui::EmptyState state("file-text", "T");
    const QPixmap shown = state.icon_label()->pixmap();
    EXPECT_EQ(shown.size(), QSize(48, 48));
    EXPECT_EQ(shown.deviceIndependentSize().toSize(), QSize(24, 24));
}
