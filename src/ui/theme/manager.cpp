#include "ui/theme/manager.h"

#include "core/settings_store.h"
#include "ui/theme/fonts.h"
#include "ui/theme/icons.h"
#include "ui/theme/qss.h"
#include "ui/theme/tokens.h"

#include <QApplication>
#include <QPalette>

namespace velarion::ui {

namespace {

const QString LIGHT = QStringLiteral("light");
const QString DARK = QStringLiteral("dark");
const QString AUTO = QStringLiteral("auto");

// Font registration is process-wide: the files stay known to Qt until the process ends.
FontRegistry& font_registry() {
    static FontRegistry registry;
    return registry;
}

// Check boxes, radio buttons and the table's corner are drawn by the style from the palette, not from the
// sheet: without a palette of the theme's own they keep the platform's colours (a white box with a light tick
// in the dark theme). The palette goes to those classes only: the application palette stays the platform's,
// which tells the system's colour scheme.
void install_indicator_palettes(const TokenMap& tokens) {
    auto color = [&tokens](const char* name) { return QColor(tokens.value(QString::fromLatin1(name))); };
    QPalette palette = QGuiApplication::palette();
    const QColor text = color("color.text");
    const QColor muted = color("color.text-muted");
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Base, disabled ? color("color.surface-2") : color("color.surface"));
        palette.setColor(group, QPalette::AlternateBase, color("color.surface-2"));
        palette.setColor(group, QPalette::Text, disabled ? muted : text);
        palette.setColor(group, QPalette::WindowText, disabled ? muted : text);
        palette.setColor(group, QPalette::ButtonText, disabled ? muted : text);
        palette.setColor(group, QPalette::Button, color("color.surface-2"));
        palette.setColor(group, QPalette::Highlight, color("color.primary"));
        palette.setColor(group, QPalette::HighlightedText, color("color.surface"));
        // The style draws an indicator's frame in the window colour made 40% darker: this window colour
        // gives a frame in the muted text colour, which stands out from every surface.
        palette.setColor(group, QPalette::Window, muted.lighter(140));
        palette.setColor(group, QPalette::Light, color("color.border"));
        palette.setColor(group, QPalette::Midlight, color("color.border"));
        palette.setColor(group, QPalette::Mid, color("color.border-strong"));
        palette.setColor(group, QPalette::Dark, color("color.border-strong"));
        palette.setColor(group, QPalette::Shadow, color("color.border-strong"));
    }
    for (const char* class_name : {"QCheckBox", "QRadioButton", "QTableCornerButton"})
        QApplication::setPalette(palette, class_name);
}

UserPref load_pref() {
    const auto settings = app_settings();
    const QString stored = settings->value(settings_keys::APPEARANCE_THEME, AUTO).toString();
    return valid_prefs().contains(stored) ? stored : AUTO;
}

} // namespace

const QStringList& valid_prefs() {
    static const QStringList prefs{AUTO, LIGHT, DARK};
    return prefs;
}

ThemeManager::ThemeManager(std::unique_ptr<ColorSchemeSource> source, QObject* parent)
    : QObject(parent), source_(source ? std::move(source) : std::make_unique<SystemColorScheme>()),
      user_pref_(load_pref()) {
    current_ = resolve(user_pref_);
    connect_source();
}

ThemeManager::~ThemeManager() = default;

ThemeManager& ThemeManager::instance() {
    // Never destroyed: widgets may ask for it up to the end of the process.
    static ThemeManager* manager = new ThemeManager();
    return *manager;
}

void ThemeManager::connect_source() {
    connect(source_.get(), &ColorSchemeSource::scheme_changed, this, &ThemeManager::on_scheme_changed);
}

void ThemeManager::set_scheme_source(std::unique_ptr<ColorSchemeSource> source) {
    source_ = source ? std::move(source) : std::make_unique<SystemColorScheme>();
    connect_source();
    on_scheme_changed();
}

QString ThemeManager::resolve(const UserPref& pref) const {
    if (pref == LIGHT || pref == DARK)
        return pref;
    return source_->scheme() == ColorScheme::Dark ? DARK : LIGHT;
}

void ThemeManager::apply() {
    font_registry().register_folder(fonts_dir());
    install_qss(current_);
}

void ThemeManager::install_qss(const QString& theme) {
    if (install_theme_sheet(theme))
        ++install_count_;
}

void ThemeManager::set_user_pref(const UserPref& pref) {
    if (!valid_prefs().contains(pref))
        throw InvalidThemePreference("Invalid theme preference: '" + pref.toStdString() + "'");
    if (pref == user_pref_)
        return;
    user_pref_ = pref;
    const auto settings = app_settings();
    settings->setValue(settings_keys::APPEARANCE_THEME, pref);
    refresh();
}

void ThemeManager::refresh() {
    const QString next = resolve(user_pref_);
    if (next != current_) {
        current_ = next;
        install_qss(next);
        emit theme_changed(next);
    } else {
        install_qss(next);
    }
}

void ThemeManager::on_scheme_changed() {
    if (user_pref_ == AUTO)
        refresh();
}

bool install_theme_sheet(const QString& theme) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    const TokenMap tokens = to_token_map(theme == DARK ? dark_tokens() : light_tokens());
    // Links in rich text take their colour from the application palette when the text is read in, not from
    // the sheet: give them the theme's primary colour, or the dark theme shows dark blue on dark.
    const QColor link(tokens.value(QStringLiteral("color.primary")));
    QPalette palette = QGuiApplication::palette();
    if (palette.color(QPalette::Link) != link || palette.color(QPalette::LinkVisited) != link) {
        palette.setColor(QPalette::Link, link);
        palette.setColor(QPalette::LinkVisited, link);
        QApplication::setPalette(palette);
    }
    // After the application palette, which forgets the palettes of classes when it is set.
    install_indicator_palettes(tokens);
    app->setStyleSheet(build_qss(tokens));
    // Icons asked for without a colour follow the theme's secondary text, so they keep their contrast on
    // the dark surfaces too.
    set_default_icon_color(tokens.value(QStringLiteral("color.text-2")));
    clear_icon_cache();
    return true;
}

void apply_theme(QApplication& /*app*/) {
    ThemeManager::instance().apply();
}

QString current_theme() {
    return ThemeManager::instance().current();
}

UserPref user_pref() {
    return ThemeManager::instance().user_pref();
}

void set_user_pref(const UserPref& pref) {
    ThemeManager::instance().set_user_pref(pref);
}

} // namespace velarion::ui
