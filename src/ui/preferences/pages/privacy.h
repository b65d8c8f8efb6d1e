#pragma once
// The privacy page: whether the usage ping may be sent. Stored at once; switching it off sends the
// opt-out ping.

#include "ui/preferences/page.h"

#include <functional>

class QCheckBox;

namespace velarion::ui::preferences {

class PrivacyPage : public PreferencesPage {
    Q_OBJECT
public:
    // `send_opt_out_ping` is called each time the switch is turned off (the telemetry service's by default).
    explicit PrivacyPage(QWidget* parent = nullptr, std::function<void()> send_opt_out_ping = {});

    QCheckBox* checkbox() const { return checkbox_; }

private:
    void on_toggled(bool on);

    QCheckBox* checkbox_ = nullptr;
    std::function<void()> send_opt_out_ping_;
};

} // namespace velarion::ui::preferences
