#pragma once
// A pill label whose look comes entirely from the application style sheet.

#include <QLabel>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace velarion::ui {

// A pill label with an upper-cased text in one of the variants "success", "warning", "danger", "info",
// "muted" (dynamic property "badge").
class Badge : public QLabel {
    Q_OBJECT
public:
    // Throws std::invalid_argument "Invalid badge variant: '<variant>'. Must be one of ('success', 'warning',
    // 'danger', 'info', 'muted')" for any other variant (case-sensitive).
    explicit Badge(const QString& text, const QString& variant = QStringLiteral("muted"),
                   QWidget* parent = nullptr);
    QString variant() const { return variant_; }

    static const QStringList& valid_variants();

protected:
    // Qt drops corner radii larger than half the widget, so the sheet's "radius.full" would draw a plain
    // rectangle: the badge asks for exactly half its height instead, which draws the pill.
    void resizeEvent(QResizeEvent* event) override;

private:
    QString variant_;
};

} // namespace velarion::ui
