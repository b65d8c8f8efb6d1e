#pragma once
// The application icon from the resources folder beside the executable.

#include <QIcon>
#include <QString>

#include <optional>

namespace velarion {

// The first of "icon.ico", "icon.png" that exists in <application folder>/resources.
std::optional<QString> resolve_app_icon_path();

// "icon.ico" once without size and "icon.png" once per size 16, 20, 24, 32, 40, 48, 64, 96, 128, 256; when
// that leaves the icon empty, the icon of resolve_app_icon_path(); else an empty icon.
QIcon load_app_icon();

} // namespace velarion
