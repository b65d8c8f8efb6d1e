#pragma once
// Chooses the light or the dark theme, installs the matching style sheet on the application, registers the
// application's fonts once, and keeps the theme in step with the stored preference and, under "auto", with
// the system's colour scheme. GUI thread only.
//
// The process has one manager, instance(), created on first use after the application object exists and
// is named. A manager may also be built with a scheme source of its own (tests drive one that way).

#include "ui/theme/color_scheme.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

class QApplication;

namespace velarion::ui {

// The user's preference, also its stored form: "auto" (follow the system), "light", "dark".
using UserPref = QString;
// The preferences in their fixed order.
const QStringList& valid_prefs();

struct InvalidThemePreference : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class ThemeManager : public QObject {
    Q_OBJECT
public:
    // Loads the stored preference ("appearance/theme"; an absent or unknown value counts as "auto" and is
    // left as stored) and resolves the theme. Installs nothing. A null source means the system's.
    explicit ThemeManager(std::unique_ptr<ColorSchemeSource> source = nullptr, QObject* parent = nullptr);
    ~ThemeManager() override;

    static ThemeManager& instance();

    UserPref user_pref() const { return user_pref_; }
    // "light" or "dark": the theme whose sheet is installed once apply() has run.
    QString current() const { return current_; }

    // Stores a new preference and shows its theme at once. The same preference again does nothing (no
    // write, no install, no signal). Throws InvalidThemePreference "Invalid theme preference: '<value>'"
    // for anything but "auto", "light", "dark"; nothing changes then.
    void set_user_pref(const UserPref& pref);

    // Registers the fonts (until it has once succeeded) and installs the current theme's sheet; no signal.
    void apply();

    // Replaces the scheme source; the theme is resolved again (and shown, under "auto") when it changes.
    void set_scheme_source(std::unique_ptr<ColorSchemeSource> source);

    // How many sheets this manager has installed (for tests and diagnostics).
    int install_count() const { return install_count_; }

signals:
    // The resolved theme changed; carries "light" or "dark". Emitted after the new sheet is installed.
    void theme_changed(const QString& theme);

private:
    QString resolve(const UserPref& pref) const;
    void install_qss(const QString& theme);
    void refresh();
    void on_scheme_changed();
    void connect_source();

    std::unique_ptr<ColorSchemeSource> source_;
    UserPref user_pref_;
    QString current_;
    int install_count_ = 0;
};

// Installs the sheet of `theme` ("light" or "dark"; anything else counts as light) on the running
// QApplication, makes the theme's secondary text the default icon colour and empties the icon cache.
// Returns false, doing nothing, when there is no QApplication. The manager installs through this; tools that
// render both themes side by side call it directly.
bool install_theme_sheet(const QString& theme);

// The theme facade over ThemeManager::instance().
void apply_theme(QApplication& app);
QString current_theme();
UserPref user_pref();
void set_user_pref(const UserPref& pref);

} // namespace velarion::ui
