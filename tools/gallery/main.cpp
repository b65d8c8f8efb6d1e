// The gallery tool: renders every widget of the kit in light and dark to PNG files, or draws an SVG source
// into a PNG (the application icon and the splash picture are made this way).
//   velarion_gallery [OUTPUT_DIR]                 widgets, default ./gallery
//   velarion_gallery --svg IN.svg OUT.png W H     one picture
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; reads and writes no settings.

#include "gallery.h"

#include "core/i18n.h"
#include "core/utils/paths.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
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
