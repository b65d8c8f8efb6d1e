#pragma once
// Renders widgets and windows in the light and the dark theme to PNG files, for a person to look at after a
// change. Used by the gallery tool and by the widget tests of each window.

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace velarion::gallery {

struct Shot {
    QString name;
    QString theme; // "light" or "dark"
    QString path;  // the PNG written
    QImage image;
};

using WidgetFactory = std::function<std::unique_ptr<QWidget>()>;

// For each theme, light then dark: installs the theme's sheet, builds the widget with `make` (so it is
// polished under that sheet), gives it `size` (its size hint when empty), shows it on the current platform,
// grabs it and writes "<dir>/<name>-<theme>.png". The sheet and the icon colour in place before come back at
// the end. Throws std::runtime_error when a file cannot be written.
QList<Shot> render_both_themes(const QString& dir, const QString& name, const WidgetFactory& make,
                               QSize size = QSize());

// Every widget of the kit, one sample each (several for the badge variants and button roles).
QList<Shot> render_kit(const QString& dir);

// Draws the SVG file into a `size` PNG with a transparent background. Returns false when the SVG is not
// valid or the PNG cannot be written.
bool render_svg(const QString& svg_path, const QString& png_path, QSize size);

} // namespace velarion::gallery
