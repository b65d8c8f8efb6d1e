#pragma once
// Where the theme manager learns the system's colour scheme. Qt 6.4 has no QStyleHints::colorScheme, so the
// system source judges from the application palette's window colour and reports changes that arrive as
// palette or theme change events. Tests give the manager a source of their own.

#include <QObject>

namespace velarion::ui {

enum class ColorScheme { Unknown, Light, Dark };

class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual ColorScheme scheme() const = 0;

signals:
    // The scheme may have changed; the receiver asks scheme() again.
    void scheme_changed();
};

// The desktop's scheme as the application palette shows it: a window colour darker than mid-grey is dark.
// Without a GUI application the scheme is Unknown. Emits scheme_changed only when the judged scheme differs
// from the last one seen, so a palette change that the style-sheet install itself causes cannot loop.
class SystemColorScheme : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit SystemColorScheme(QObject* parent = nullptr);
    ColorScheme scheme() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ColorScheme last_;
};

} // namespace velarion::ui
