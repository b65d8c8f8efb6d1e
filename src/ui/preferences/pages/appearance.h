#pragma once
// The appearance page: follow the system, light or dark. A choice is stored and shown at once.

#include "ui/preferences/page.h"

class QButtonGroup;
class QRadioButton;

namespace velarion::ui::preferences {

class AppearancePage : public PreferencesPage {
    Q_OBJECT
public:
    explicit AppearancePage(QWidget* parent = nullptr);

    QRadioButton* auto_radio() const { return auto_; }
    QRadioButton* light_radio() const { return light_; }
    QRadioButton* dark_radio() const { return dark_; }

private:
    void choose(const QString& pref);

    QRadioButton* auto_ = nullptr;
    QRadioButton* light_ = nullptr;
    QRadioButton* dark_ = nullptr;
    QButtonGroup* group_ = nullptr;
};

} // namespace velarion::ui::preferences
