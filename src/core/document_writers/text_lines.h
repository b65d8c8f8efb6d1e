#pragma once

#include <QString>
#include <QStringList>

namespace velarion {

// The lines of a text cut at every line boundary of str.splitlines(): LF, CR, CR LF, VT, FF, U+001C..U+001E,
// U+0085, U+2028, U+2029. A boundary at the very end adds no empty line; an empty text has no line.
QStringList splitlines(const QString& text);

} // namespace velarion
