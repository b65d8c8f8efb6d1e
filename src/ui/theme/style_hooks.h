#pragma once
// Setting a style hook (a dynamic property that the application style sheet selects on) after a widget has
// been polished: the style must read the widget again, or the new value shows only after the next sheet.

#include <QString>

class QWidget;

namespace velarion::ui {

// Sets the text property `name` to `value` and re-polishes `widget` when the value changed.
void set_style_hook(QWidget* widget, const char* name, const QString& value);

// Switches a QTextEdit or QPlainTextEdit between the monospace role ("mode" = "mono": the sheet's monospace
// family at the small size) and the widget's normal font. Text views that show plain text use this instead of
// setFont(), which the sheet's general font rule would override.
void set_monospace(QWidget* text_view, bool mono);

} // namespace velarion::ui
