// The gallery tool: renders every widget of the kit in light and dark to PNG files, or draws an SVG source
// into a PNG (the application icon and the splash picture are made this way).
//   velarion_gallery [OUTPUT_DIR]                 widgets, default ./gallery
//   velarion_gallery --svg IN.svg OUT.png W H     one picture
//   velarion_gallery --screenshot OUT.png         the whole screen of $DISPLAY (smoke runs under Xvfb)
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (the screenshot needs the display's
// own platform); reads and writes no settings.

#include "gallery.h"

#include "core/i18n.h"
#include "core/utils/paths.h"

#include <QApplication>
#include <QDir>
#include <QScreen>

#include <cstdio>

namespace {
int screenshot(const QString& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(path, "PNG")) {
        std::fprintf(stderr, "cannot take a screenshot into %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    const bool to_screen = argc >= 2 && QByteArray(argv[1]) == "--screenshot";
    if (!to_screen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (to_screen) {
        if (args.size() != 3) {
            std::fputs("usage: velarion_gallery --screenshot OUT.png\n", stderr);
            return 2;
        }
        return screenshot(args[2]);
    }
    if (args.size() >= 2 && args[1] == QStringLiteral("--svg")) {
        if (args.size() != 6) {
            std::fputs("usage: velarion_gallery --svg IN.svg OUT.png WIDTH HEIGHT\n", stderr);
            return 2;
        }
        const QSize size(args[4].toInt(), args[5].toInt());
        if (size.isEmpty() || !velarion::gallery::render_svg(args[2], args[3], size)) {
            std::fprintf(stderr, "cannot render %s\n", qPrintable(args[2]));
            return 1;
        }
        return 0;
    }
    const QString dir = args.size() >= 2 ? args[1] : QStringLiteral("gallery");
    velarion::init_i18n(QStringLiteral("en"));
    try {
        for (const auto& shot : velarion::gallery::render_kit(dir))
            std::printf("%s\n", qPrintable(QDir(shot.path).absolutePath()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
