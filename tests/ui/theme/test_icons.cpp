/*
 * Checks the icon loader against small SVG files written to a temporary application folder. The
 * cache and the default colour are shared by the whole process, so the fixture empties the one and
 * sets the other before each of its tests. Cases write a drawing, ask Icon() for it, then judge
 * the most opaque pixel of its pixmap or count file reads. The last test stands outside the
 * fixture and looks at the program's own drawings.
 */
#include "core/utils/logging.h"
#include "ui/theme/icons.h"
#include "ui_test_helpers.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::ui;
namespace vt = velarion::testing;

namespace {

QColor ink(const QIcon& icon, int size) {
    return vt::ink_color(icon.pixmap(size, size).toImage());
}

// An icons folder of the test's own as the application's.
class IconTest : public ::testing::Test {
protected:
    // The tests reuse names such as "sq", so the cache is emptied to keep an earlier test's
    // drawing from answering for this one's file. The default colour set here is the one the tests
    // expect when they ask for none.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkpath("resources/icons");
        set_application_dir(dir_.path());
        clear_icon_cache();
        set_default_icon_color("#4b5563");
    }
    void TearDown() override { clear_icon_cache(); }

    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
    // calling test is marked failed but runs on. Truncate lets a test replace a drawing it wrote
    // before.
    void write_icon(const QString& name, const QByteArray& body) {
        QFile file(dir_.path() + "/resources/icons/" + name + ".svg");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(body);
    }
    // A square filled with `fill` (currentColor unless told).
    void write_square(const QString& name, const QByteArray& fill = "currentColor") {
        // The square covers the whole 4 by 4 view box, so the pixmap's most opaque pixel carries
        // the fill colour.
        write_icon(name, R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" )"
                         R"(height="4" fill=")" +
                             fill + R"("/></svg>)");
    }
    // Members are destroyed in reverse order: the temporary folder is deleted first, then the old
    // application folder is set again. The guard reads that old folder before SetUp() changes it.
    vt::AppDirGuard guard_;
    QTemporaryDir dir_;
};

} // namespace

TEST_F(IconTest, CurrentColorIsReplacedByTheAskedColour) {
    write_square("sq");
    struct Case {
        QString color;
        QColor expected;
    };
    // The empty colour asks for the default, hence #4b5563 from SetUp() in the last case.
    const Case cases[] = {
        {"#ffffff", QColor("#ffffff")}, {"#dc2626", QColor("#dc2626")}, {"", QColor("#4b5563")}};
    for (const Case& c : cases) {
        const QIcon icon = Icon("sq", 16, c.color);
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(vt::near_color(ink(icon, 16), c.expected)) << c.color.toStdString();
    }
}

TEST_F(IconTest, TheDefaultColourFollowsWhatTheThemeSets) {
    write_square("sq");
    EXPECT_EQ(default_icon_color(), "#4b5563");
    EXPECT_TRUE(vt::near_color(ink(Icon("sq"), 16), QColor("#4b5563")));
    set_default_icon_color("#cbd5e1");
    // A new default is a new key: the icon is drawn anew in it.
    EXPECT_TRUE(vt::near_color(ink(Icon("sq"), 16), QColor("#cbd5e1")));
}

// A button keeps the icon it was given: drawn at its next paint, it shows the colour of the theme in place
// then, while an icon asked for in a colour of its own keeps it.
TEST_F(IconTest, AnIconHandedOutBeforeAThemeSwitchTakesTheNewColour) {
    write_square("sq");
    const QIcon themed = Icon("sq", 16);
    const QIcon white = Icon("sq", 16, "#ffffff");
    ASSERT_TRUE(vt::near_color(ink(themed, 16), QColor("#4b5563")));
    set_default_icon_color("#cbd5e1");
    clear_icon_cache();
    EXPECT_TRUE(vt::near_color(ink(themed, 16), QColor("#cbd5e1"))) << ink(themed, 16).name().toStdString();
    EXPECT_TRUE(vt::near_color(ink(white, 16), QColor("#ffffff")));
    set_default_icon_color("#4b5563");
    // Switching back works without clearing the cache.
    EXPECT_TRUE(vt::near_color(ink(themed, 16), QColor("#4b5563")));
}

TEST_F(IconTest, ADisabledThemedIconIsDrawnDifferently) {
    write_square("sq");
    const QIcon icon = Icon("sq", 16);
    const QColor normal = vt::ink_color(icon.pixmap(16, 16, QIcon::Normal).toImage());
    const QColor disabled = vt::ink_color(icon.pixmap(16, 16, QIcon::Disabled).toImage());
    // With a tolerance of 12 instead of 3, at least one channel must differ by 13 or more, so a
    // rounding difference does not pass as a disabled look.
    EXPECT_FALSE(vt::near_color(normal, disabled, 12))
        << normal.name().toStdString() << " " << disabled.name().toStdString();
}

// The match is case-sensitive: a fill spelled "currentcolor" must not come out in the asked red. A
// drawing with a fixed fill keeps its own green whatever colour is asked for.
TEST_F(IconTest, OnlyTheExactCurrentColorIsReplaced) {
    write_square("lower", "currentcolor");
    write_square("own", "#00ff00");
    EXPECT_FALSE(vt::near_color(ink(Icon("lower", 16, "#ff0000"), 16), QColor("#ff0000")));
    EXPECT_TRUE(vt::near_color(ink(Icon("own", 16, "#ff0000"), 16), QColor("#00ff00")));
}

TEST_F(IconTest, ThePixmapIsDrawnAtTheScreensPixelRatio) {
    write_square("sq");
    const QIcon icon = Icon("sq", 16);
    const QList<QSize> sizes = icon.availableSizes();
    ASSERT_EQ(sizes.size(), 1);
    const qreal dpr = qMax<qreal>(1.0, qGuiApp->devicePixelRatio());
    // At a ratio of 1.5, for example, the one size is 24 by 24 device pixels; a ratio below 1
    // counts as 1.
    EXPECT_EQ(sizes[0], QSize(qRound(16 * dpr), qRound(16 * dpr)));
}

TEST_F(IconTest, TheCacheKeepsOneDrawingPerNameSizeAndColourUntilCleared) {
    write_square("sq");
    // Clearing the cache does not reset this counter, so the checks are relative to its value at
    // the start.
    const int reads = icon_file_reads();
    const QIcon first = Icon("sq", 16, "#ff0000");
    EXPECT_EQ(icon_file_reads(), reads + 1);
    EXPECT_EQ(Icon("sq", 16, "#ff0000").cacheKey(), first.cacheKey());
    EXPECT_EQ(icon_file_reads(), reads + 1);
    // Each of these three requests differs from the first in one part of the key, so each costs a
    // read: 1 + 3 = 4.
    Icon("sq", 16, "#00ff00");
    Icon("sq", 24, "#ff0000");
    Icon("sq", 16, "#FF0000"); // the key compares the colour's text
    EXPECT_EQ(icon_file_reads(), reads + 4);

    // After a clear the file is read again, so a changed drawing shows.
    write_square("sq", "#0000ff");
    // The file is blue by now, but the cached red drawing still answers.
    EXPECT_TRUE(vt::near_color(ink(Icon("sq", 16, "#ff0000"), 16), QColor("#ff0000")));
    clear_icon_cache();
    // The new file has a fixed fill, so the asked red has no effect on it; reading it is the fifth
    // read.
    EXPECT_TRUE(vt::near_color(ink(Icon("sq", 16, "#ff0000"), 16), QColor("#0000ff")));
    EXPECT_EQ(icon_file_reads(), reads + 5);
    // Icons handed out before keep their drawing.
    EXPECT_TRUE(vt::near_color(ink(first, 16), QColor("#ff0000")));
}

TEST_F(IconTest, AMissingFileIsLoggedGivesAnEmptyIconAndIsTriedAgain) {
    QStringList logged;
    const int handler = logging::add_root_handler([&](const logging::Record& r) {
        if (r.logger == "ui.theme.icons")
            logged << logging::level_name(r.level) + " " + r.message;
    });
    const int reads = icon_file_reads();
    EXPECT_TRUE(Icon("absent", 16).isNull());
    EXPECT_TRUE(Icon("absent", 16).isNull());
    // A failure is not cached: two requests cost two reads and two warnings.
    EXPECT_EQ(icon_file_reads(), reads + 2);
    ASSERT_EQ(logged.size(), 2);
    EXPECT_TRUE(logged[0].startsWith("WARNING ")) << logged[0].toStdString();
    EXPECT_TRUE(logged[0].contains("absent.svg")) << logged[0].toStdString();

    // The bytes ff and fe never occur in valid UTF-8, so this file is read but refused, with a
    // third warning.
    write_icon("notutf8", "<svg \xff\xfe/>");
    EXPECT_TRUE(Icon("notutf8", 16).isNull());
    EXPECT_EQ(logged.size(), 3);
    logging::remove_root_handler(handler);

    write_square("absent");
    EXPECT_FALSE(Icon("absent", 16).isNull());
    // Two reads for the missing file, one for the invalid text and one for the new square make 4.
    // That success is cached, so the request after it adds none.
    EXPECT_EQ(icon_file_reads(), reads + 4);
    Icon("absent", 16);
    EXPECT_EQ(icon_file_reads(), reads + 4);
}

// Unlike a missing or undecodable file, readable text that is no drawing counts as a result: the
// icon is not null, and the second request is served from the cache.
TEST_F(IconTest, AFileThatIsNotSvgGivesATransparentCachedIcon) {
    write_icon("junk", "this is not svg");
    const int reads = icon_file_reads();
    const QIcon icon = Icon("junk", 16);
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    // Every pixel's alpha is checked here because ink_color() returns an opaque colour even for a
    // fully transparent image.
    bool any_ink = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            any_ink = any_ink || qAlpha(image.pixel(x, y)) != 0;
    EXPECT_FALSE(any_ink);
    Icon("junk", 16);
    EXPECT_EQ(icon_file_reads(), reads + 1);
}

TEST(DeliveredIcons, EveryIconTheProgramAsksForIsALineDrawingInCurrentColor) {
    // The temporary guard only serves to read the current application folder; its destructor sets
    // the same folder again.
    const QString dir = QDir(vt::AppDirGuard().old).filePath("resources/icons");
    clear_icon_cache();
    for (const QString& name :
         {QStringLiteral("lock"), QStringLiteral("unlock"), QStringLiteral("copy"),
          QStringLiteral("download"), QStringLiteral("refresh-ccw"), QStringLiteral("file-text")}) {
        QFile file(dir + "/" + name + ".svg");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray svg = file.readAll();
        EXPECT_TRUE(svg.contains("viewBox=\"0 0 24 24\"")) << name.toStdString();
        EXPECT_TRUE(svg.contains("stroke=\"currentColor\"")) << name.toStdString();
        const QIcon icon = Icon(name, 24, "#ff0000");
        // A tolerance of 8 accepts a red of 247 or more with green and blue up to 8.
        EXPECT_TRUE(vt::near_color(ink(icon, 24), QColor("#ff0000"), 8)) << name.toStdString();
    }
    clear_icon_cache();
}
