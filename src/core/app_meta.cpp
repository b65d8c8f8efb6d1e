/*
 * Resolves the version by trying two environment variables in order, skipping empty ones, and
 * derives the web User-Agent from the result.
 */
#include "core/app_meta.h"

#include <QtGlobal>

namespace velarion {

QString app_version_from_env() {
    for (const char* name : {"VELARION_VERSION", "APP_VERSION"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("dev");
}

QString user_agent() {
    return QStringLiteral("Velarion/") + app_version_from_env();
}

} // namespace velarion
