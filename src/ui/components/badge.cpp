/*
 * Checks a badge's variant, publishes it as a property for the style sheet, and keeps the ends
 * round as the height changes.
 */
#include "ui/components/badge.h"

#include <QResizeEvent>

namespace velarion::ui {

namespace {
QString checked_variant(const QString& variant) {
    // The names in the message are written out by hand and must match valid_variants().
    if (!Badge::valid_variants().contains(variant))
        throw std::invalid_argument("Invalid badge variant: '" + variant.toStdString() +
                                    "'. Must be one of ('success', 'warning', 'danger', 'info', 'muted')");
    return variant;
}
} // namespace

const QStringList& Badge::valid_variants() {
    static const QStringList variants{QStringLiteral("success"), QStringLiteral("warning"),
                                      QStringLiteral("danger"), QStringLiteral("info"),
                                      QStringLiteral("muted")};
    return variants;
}

Badge::Badge(const QString& text, const QString& variant, QWidget* parent)
    : QLabel(text.toUpper(), parent), variant_(checked_variant(variant)) {
    setProperty("badge", variant_);
    setAlignment(Qt::AlignCenter);
}

void Badge::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    const QString radius = QStringLiteral("border-radius: %1px;").arg(event->size().height() / 2);
    // Setting a style sheet can cause another resize; without this test an unchanged height would
    // set it again. The division rounds down: a height of 21 gives 10px.
    if (styleSheet() != radius)
        setStyleSheet(radius);
}

} // namespace velarion::ui
