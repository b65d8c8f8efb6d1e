#pragma once
// The configuration built from the process environment, served from a process-wide cache.
//
// The environment is read once: the first current_config() builds the configuration, later calls return
// the same object until reload_config() replaces it. The dotenv file is merged into the environment by the
// start-up before anything asks; this module never opens it.

#include "config/base.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velarion {

enum class EnvironmentType { Development, Test, Production };

// "development", "test", "production".
QString environment_type_name(EnvironmentType type);

// A configuration value that the program cannot accept (unknown environment name, an empty model or OCR
// selection). what() is the user-facing message.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A size, time-out or retry count that does not read as a number of its kind. what() names the variable
// and the text.
struct NumberConversionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The cached configuration; builds it on the first call (or after a failed build). The same object on every
// call until reload_config(). Throws what load_from_env() throws; a failed build stores nothing.
std::shared_ptr<const AppConfig> current_config();

// Writes `environment` unchanged into VELARION_ENV when given, then builds a new configuration and puts it
// in the cache. Objects returned earlier stay as they were. On failure VELARION_ENV keeps the new value and
// the cache keeps the previous configuration.
std::shared_ptr<const AppConfig> reload_config(const std::optional<QString>& environment = std::nullopt);

// VELARION_ENV (default "development") lower-cased. Throws ConfigError
// "VELARION_ENV '<value>' non riconosciuto. Disponibili: development, test, production". Leaves the cache
// alone.
EnvironmentType get_environment();

// A new list "development", "test", "production".
QStringList list_environments();

// Builds a configuration from the environment as it is now; does not touch the cache. Throws ConfigError
// or NumberConversionError, stopping at the first failure.
AppConfig load_from_env();

} // namespace velarion
