/*
 * Renders a configuration as one line in Python's style, with the flag as True or False.
 */
#include "config/base.h"

namespace velarion {

QString to_string(const AppConfig& config) {
    return QStringLiteral("AppConfig(environment='") + config.environment + QStringLiteral("', debug=") +
           (config.debug ? QStringLiteral("True") : QStringLiteral("False")) + u')';
}

} // namespace velarion
