#pragma once
// The protocol between the preferences dialog and its pages. A page fills itself from the settings store
// when it is built. Pages that keep choices until OK answer two calls: validate() asks what must be asked
// and may refuse (telling the user why); save() writes. The dialog saves only after every page validated,
// so a refused OK leaves the store as it was. Pages that store at once keep the defaults.

#include <QWidget>

namespace velarion::ui::preferences {

class PreferencesPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Whether the page holds choices that wait for OK.
    virtual bool saves_on_ok() const { return false; }
    // May show a message or ask a question; false refuses OK. Writes nothing.
    virtual bool validate() { return true; }
    // Writes the pending choices; called only after every page validated.
    virtual void save() {}
};

} // namespace velarion::ui::preferences
