#include "ui/theme/color_scheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace velarion::ui {

namespace {
ColorScheme judge_palette() {
    if (!qGuiApp)
        return ColorScheme::Unknown;
    const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
    return window.lightness() < 128 ? ColorScheme::Dark : ColorScheme::Light;
}
} // namespace

SystemColorScheme::SystemColorScheme(QObject* parent) : ColorSchemeSource(parent), last_(judge_palette()) {
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
}

ColorScheme SystemColorScheme::scheme() const {
    return judge_palette();
}

bool SystemColorScheme::eventFilter(QObject* watched, QEvent* event) {
    // The palette change reaches the application object; a theme change reaches every window. Both are
    // judged once per change of the outcome.
    const bool palette_change = event->type() == QEvent::ApplicationPaletteChange && watched == qGuiApp;
    if (palette_change || event->type() == QEvent::ThemeChange) {
        const ColorScheme now = judge_palette();
        if (now != last_) {
            last_ = now;
            emit scheme_changed();
        }
    }
    return ColorSchemeSource::eventFilter(watched, event);
}

} // namespace velarion::ui
