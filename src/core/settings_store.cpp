#include "core/settings_store.h"

#include <QUuid>

namespace velarion {

namespace {
std::unique_ptr<QSettings> settings_() {
    return app_settings();
}
} // namespace

std::unique_ptr<QSettings> app_settings() {
    return std::make_unique<QSettings>(QStringLiteral("Velarion"), QStringLiteral("Velarion"));
}

QString get_instance_id() {
    const std::unique_ptr<QSettings> settings = settings_();
    const QString stored = settings->value(settings_keys::INSTANCE_ID).toString();
    if (!stored.isEmpty())
        return stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    settings->setValue(settings_keys::INSTANCE_ID, id);
    settings->sync();
    return id;
}

QStringList read_string_list(const QSettings& settings, const QString& key,
                             const QStringList& default_value) {
    if (!settings.contains(key))
        return default_value;
    // An empty list is stored as an invalid value and a one-element list may come back as a plain text;
    // toStringList() turns both into the list that was written.
    return settings.value(key).toStringList();
}

namespace settings_keys {

QString entity_enabled(const QString& entity_type) {
    return QStringLiteral("entities/") + entity_type + QStringLiteral("_enabled");
}

QString model_variant(const QString& language_code) {
    return QStringLiteral("models/") + language_code + QStringLiteral("/variant");
}

} // namespace settings_keys

} // namespace velarion
