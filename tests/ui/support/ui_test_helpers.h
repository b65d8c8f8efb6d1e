#pragma once
// Small helpers shared by the widget tests.

#include "core/utils/paths.h"
#include "ui/theme/color_scheme.h"
#include "ui/theme/manager.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

namespace velarion::testing {

// Restores the application folder when the test ends.
struct AppDirGuard {
    QString old = application_dir();
    ~AppDirGuard() { set_application_dir(old); }
};

// The program's sheet of `theme` ("light" or "dark") on the application for the test's lifetime; the widget
// tests' entry has registered the application's own fonts, so the sheet's families resolve to the delivered
// files and never to whatever the machine has.
struct ThemeSheetGuard {
    explicit ThemeSheetGuard(const QString& theme = QStringLiteral("light")) {
        ui::install_theme_sheet(theme);
    }
    ~ThemeSheetGuard() { qApp->setStyleSheet(QString()); }
    ThemeSheetGuard(const ThemeSheetGuard&) = delete;
    ThemeSheetGuard& operator=(const ThemeSheetGuard&) = delete;
};

// A colour scheme the test sets.
class FakeColorScheme : public ui::ColorSchemeSource {
public:
    explicit FakeColorScheme(ui::ColorScheme scheme) : scheme_(scheme) {}
    ui::ColorScheme scheme() const override { return scheme_; }
    void set(ui::ColorScheme scheme) {
        scheme_ = scheme;
        emit scheme_changed();
    }

private:
    ui::ColorScheme scheme_;
};

// The colour of the most opaque pixel of the image (the ink of a line drawing), without alpha.
inline QColor ink_color(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c = argb.pixelColor(x, y);
            if (c.alpha() > best.alpha())
                best = c;
        }
    best.setAlpha(255);
    return best;
}

// Whether two colours differ by at most `tolerance` in each channel.
inline bool near_color(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace velarion::testing
