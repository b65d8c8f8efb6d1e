/*
 * Builds the settings page with the telemetry checkbox and reacts when it is switched. The
 * constructor loads the stored choice into the box; from then on each toggle goes to on_toggled(),
 * which writes the setting and, on switching off, calls the ping function the page holds.
 */
#include "ui/preferences/pages/privacy.h"

#include "core/i18n.h"
#include "core/settings_store.h"
#include "core/telemetry/app_open.h"
#include "core/utils/logging.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include <exception>

namespace velarion::ui::preferences {

PrivacyPage::PrivacyPage(QWidget* parent, std::function<void()> send_opt_out_ping)
    : PreferencesPage(parent), send_opt_out_ping_(std::move(send_opt_out_ping)) {
    // Calling an empty std::function throws std::bad_function_call, so the default goes in here
    // and on_toggled() can call it unchecked.
    if (!send_opt_out_ping_)
        send_opt_out_ping_ = [] { (void)telemetry::send_telemetry_opt_out_ping(); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(t(QStringLiteral("prefs.page.privacy")), this);
    title->setProperty("role", QStringLiteral("panel-header"));
    layout->addWidget(title);
    auto* hint = new QLabel(t(QStringLiteral("prefs.privacy.hint")), this);
    hint->setProperty("role", QStringLiteral("muted"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    checkbox_ = new QCheckBox(t(QStringLiteral("prefs.privacy.telemetry_toggle")), this);
    // With nothing stored the box starts checked. The value is set before connect(), so opening
    // the page neither rewrites the setting nor sends a ping.
    checkbox_->setChecked(app_settings()->value(settings_keys::TELEMETRY_ENABLED, true).toBool());
    connect(checkbox_, &QCheckBox::toggled, this, &PrivacyPage::on_toggled);
    layout->addWidget(checkbox_);
    auto* description = new QLabel(t(QStringLiteral("prefs.privacy.telemetry_desc")), this);
    description->setProperty("role", QStringLiteral("muted"));
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addStretch(1);
}

void PrivacyPage::on_toggled(bool on) {
    // Stored before the ping, so the choice is kept even when the ping throws.
    app_settings()->setValue(settings_keys::TELEMETRY_ENABLED, on);
    if (on)
        return;
    // The ping never troubles the user: whatever goes wrong is only logged.
    try {
        send_opt_out_ping_();
    } catch (const std::exception& e) {
        logging::get_logger(QStringLiteral("ui.preferences.privacy"))
            .warning(QStringLiteral("Opt-out ping not sent: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace velarion::ui::preferences
