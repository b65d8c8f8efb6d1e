/*
 * Stores a dynamic property and makes the style compute the widget's look again, but only on a
 * real change.
 */
#include "ui/theme/style_hooks.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace velarion::ui {

void set_style_hook(QWidget* widget, const char* name, const QString& value) {
    const QVariant old = widget->property(name);
    // A property never set is invalid, so even an empty value is stored.
    if (old.isValid() && old.toString() == value)
        return;
    widget->setProperty(name, value);
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

void set_monospace(QWidget* text_view, bool mono) {
    set_style_hook(text_view, "mode", mono ? QStringLiteral("mono") : QString());
}

} // namespace velarion::ui
