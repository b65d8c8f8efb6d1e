#pragma once
// The application version and the User-Agent of every outgoing web request. Both read the process
// environment on every call (the version is set by the deployment, not built in).

#include <QString>

namespace velarion {

// VELARION_VERSION when present and not empty, else APP_VERSION when present and not empty, else "dev".
// Returned exactly as stored (no trimming).
QString app_version_from_env();

// "Velarion/" followed by app_version_from_env().
QString user_agent();

} // namespace velarion
