/*
 * Checks the two pages whose choices take effect at the click instead of on OK: the theme and the
 * telemetry switch. Clicks are sent to the real widgets, then the theme manager, the stored value
 * or a ping counter is read. Both pages are also opened inside the whole dialog and cancelled,
 * which must not undo the choice. The theme manager is a single shared instance, so its state has
 * to be set before the test and tidied after it.
 */
#include "prefs_test_helpers.h"
#include "ui/preferences/dialog.h"
#include "ui/preferences/pages/appearance.h"
#include "ui/preferences/pages/privacy.h"
#include "ui/theme/manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::testing;
using namespace velarion::ui::preferences;

TEST(AppearancePage, ShowsThePreferenceAndAppliesAChoiceAtOnce) {
    reset_store();
    ui::ThemeManager& theme = ui::ThemeManager::instance();
    theme.set_user_pref("light");
    // Taken as a baseline because the manager is shared and its count may already be above zero;
    // the checks below compare differences from it.
    const int installs = theme.install_count();
    AppearancePage page;
    EXPECT_TRUE(page.light_radio()->isChecked());
    EXPECT_EQ(theme.install_count(), installs); // building changes nothing
    page.show();
    QTest::mouseClick(page.dark_radio(), Qt::LeftButton);
    EXPECT_TRUE(page.dark_radio()->isChecked());
    EXPECT_EQ(theme.user_pref(), "dark");
    EXPECT_EQ(theme.current(), "dark");
    EXPECT_EQ(theme.install_count(), installs + 1);
    EXPECT_EQ(stored(settings_keys::APPEARANCE_THEME).toString(), "dark");
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    // Clicking the chosen one again does nothing.
    QTest::mouseClick(page.dark_radio(), Qt::LeftButton);
    EXPECT_EQ(theme.install_count(), installs + 1);

    // Cancelling the dialog keeps the choice.
    PreferencesDialog dialog(nullptr, "appearance", fake_services());
    // Position 5 is the appearance page in the dialog's fixed page order.
    auto* appearance = qobject_cast<AppearancePage*>(dialog.pages()[5]);
    dialog.show();
    QTest::mouseClick(appearance->light_radio(), Qt::LeftButton);
    QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(theme.current(), "light");
    EXPECT_EQ(stored(settings_keys::APPEARANCE_THEME).toString(), "light");
    // Light is installed again and the sheet is then cleared, in that order, so the application
    // ends without a style sheet for whatever test comes next.
    ui::install_theme_sheet("light");
    qApp->setStyleSheet(QString());
}

TEST(PrivacyPage, SwitchIsStoredAtOnceAndTurningItOffSendsTheOptOutPing) {
    reset_store();
    int pings = 0;
    {
        PrivacyPage page(nullptr, [&] { ++pings; });
        // With nothing stored, the switch starts on.
        EXPECT_TRUE(page.checkbox()->isChecked());
        EXPECT_FALSE(stored(settings_keys::TELEMETRY_ENABLED).isValid()); // nothing written by building
        page.show();
        QTest::mouseClick(page.checkbox(), Qt::LeftButton);
        EXPECT_EQ(stored(settings_keys::TELEMETRY_ENABLED).toString(), "false");
        EXPECT_EQ(pings, 1);
        QTest::mouseClick(page.checkbox(), Qt::LeftButton);
        EXPECT_EQ(stored(settings_keys::TELEMETRY_ENABLED).toString(), "true");
        // Switching on sends nothing: the count goes 1, 1, 2 over the three clicks off, on, off.
        EXPECT_EQ(pings, 1);
        QTest::mouseClick(page.checkbox(), Qt::LeftButton);
        EXPECT_EQ(pings, 2);
    }
    // A new page reads the stored "false" and starts switched off; showing that state must not
    // count as an opt-out, so the ping count stays at 2.
    PrivacyPage off(nullptr, [&] { ++pings; });
    EXPECT_FALSE(off.checkbox()->isChecked());
    EXPECT_EQ(pings, 2);

    // Cancel keeps it; the dialog hands the page its ping.
    reset_store();
    int dialog_pings = 0;
    PreferencesDialog dialog(nullptr, "privacy", fake_services(&dialog_pings));
    // Position 6 is the privacy page. Its ping arrives through the services given to the dialog,
    // which count into dialog_pings.
    auto* privacy = qobject_cast<PrivacyPage*>(dialog.pages()[6]);
    dialog.show();
    privacy->checkbox()->click();
    QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog_pings, 1);
    EXPECT_EQ(stored(settings_keys::TELEMETRY_ENABLED).toString(), "false");
}

TEST(PrivacyPage, AFailingPingIsNotShownToTheUser) {
    reset_store();
    PrivacyPage page(nullptr, [] { throw std::runtime_error("no network"); });
    page.show();
    QTest::mouseClick(page.checkbox(), Qt::LeftButton); // must not throw out of the slot
    // The choice is stored even though the ping failed, so a missing network cannot keep telemetry
    // on.
    EXPECT_EQ(stored(settings_keys::TELEMETRY_ENABLED).toString(), "false");
}
