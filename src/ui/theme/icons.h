#pragma once
// Single-colour SVG icons from resources/icons of the application folder, recoloured: every "currentColor" in
// the file becomes the asked colour, or, for an icon asked for without one, the theme's icon colour at the
// moment it is drawn. Results are cached per (name, size, colour, device pixel ratio) until
// clear_icon_cache(), which the theme manager calls on every style-sheet install. GUI thread only.

#include <QIcon>
#include <QString>

namespace velarion::ui {

// The colour of icons asked for without one: the current theme's secondary text colour, set by the theme
// manager when it installs a sheet ("#4b5563" until then, the light theme's).
QString default_icon_color();
void set_default_icon_color(const QString& color);

// The icon `name` (file name without ".svg") with `color` (an SVG colour such as "#ffffff") in place of
// currentColor, drawn into a `size` x `size` pixmap at the screen's device pixel ratio. Without a colour the
// icon is drawn whenever it is painted, in default_icon_color() of that moment: it keeps following the
// theme after it has been handed out. A file that is missing, unreadable or not UTF-8 is logged and gives an
// empty icon, which is not cached, so a later call looks again. A file that is not SVG gives a transparent
// icon.
QIcon Icon(const QString& name, int size = 16, const QString& color = QString());

// Empties the cache: every icon asked for from now on is read anew. Icons already handed out with a colour
// keep their drawing.
void clear_icon_cache();

// How many times an icon file has been read since the process started (for tests of the cache).
int icon_file_reads();

} // namespace velarion::ui
