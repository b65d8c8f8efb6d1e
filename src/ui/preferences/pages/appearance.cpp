/*
 * Offers three exclusive radio buttons for the theme preference and applies a choice as soon as it
 * is made. The constructor ticks the button that matches user_pref() and connects the buttons
 * afterwards; from then on a toggle goes through choose() to set_user_pref(). Nothing waits for
 * OK, so the page keeps the base class's validate() and save().
 */
#include "ui/preferences/pages/appearance.h"

#include "core/i18n.h"
#include "ui/components/user_prompt.h"
#include "ui/theme/manager.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <exception>

namespace velarion::ui::preferences {

AppearancePage::AppearancePage(QWidget* parent) : PreferencesPage(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(t(QStringLiteral("prefs.page.appearance")), this);
    title->setProperty("role", QStringLiteral("panel-header"));
    layout->addWidget(title);
    auto* hint = new QLabel(t(QStringLiteral("prefs.appearance.hint")), this);
    hint->setProperty("role", QStringLiteral("muted"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    const QString current = user_pref();
    auto_ = new QRadioButton(t(QStringLiteral("prefs.appearance.auto")), this);
    light_ = new QRadioButton(t(QStringLiteral("prefs.appearance.light")), this);
    dark_ = new QRadioButton(t(QStringLiteral("prefs.appearance.dark")), this);
    group_ = new QButtonGroup(this);
    const std::pair<QRadioButton*, QString> buttons[] = {
        {auto_, QStringLiteral("auto")}, {light_, QStringLiteral("light")}, {dark_, QStringLiteral("dark")}};
    for (const auto& [button, value] : buttons) {
        group_->addButton(button);
        // A preference that is none of the three values leaves every button unticked.
        if (value == current)
            button->setChecked(true);
    }
    // Connected after the stored choice is shown, so building the page changes nothing.
    for (const auto& [button, value] : buttons) {
        // The array ends with the constructor, so the lambda keeps its own copy of the value.
        const QString pref = value;
        connect(button, &QRadioButton::toggled, this, [this, pref](bool on) {
            // Going from light to dark toggles two buttons: light reports false and is ignored,
            // dark reports true and is stored.
            if (on)
                choose(pref);
        });
        layout->addWidget(button);
    }
    layout->addStretch(1);
}

void AppearancePage::choose(const QString& pref) {
    // Runs inside a signal handler, and Qt does not support exceptions passing through signal
    // delivery, so they are caught and shown here.
    try {
        set_user_pref(pref);
    } catch (const std::exception& e) {
        critical(this, t(QStringLiteral("msg.error")), QString::fromUtf8(e.what()));
    }
}

} // namespace velarion::ui::preferences
