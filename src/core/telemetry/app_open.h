#pragma once
// The app-open usage ping and the opt-out ping: one HTTP POST of a small JSON object (installation, machine,
// version, operating system, interface language) to the address configured by the environment. Each ping
// runs on a worker thread of its own; every failure there is logged and swallowed. Quitting waits a moment
// for pings in flight (wait_for_pending_pings) and does not wait for the network beyond it.

#include "core/utils/json_writer.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace velarion::telemetry {

struct PingConfig {
    QString base_url;        // TELEMETRY_BASE_URL, trimmed; empty when unset
    QString endpoint;        // TELEMETRY_APP_OPEN_ENDPOINT, trimmed; empty when unset
    int timeout_seconds = 3; // TELEMETRY_HTTP_TIMEOUT_SECONDS; bounds the connection and each wait for data
    bool operator==(const PingConfig&) const = default;
};

// The environment variable `name` read as a decimal integer (sign and surrounding white space allowed);
// `default_value` when it is unset or not an integer. No range is enforced.
int parse_int_env(const char* name, int default_value);

// The configuration as the environment gives it now.
PingConfig read_ping_config();
// The configuration read on first use and kept for the life of the process.
const PingConfig& ping_config();

// The base address without its trailing "/" characters, followed directly by the endpoint.
QString ping_address(const PingConfig& config);

// "telemetry/enabled" from the settings store; true when absent.
bool is_telemetry_enabled();

// The payload members in their wire order; "telemetry_disabled": true last when `disabled`. Fetching the
// installation id creates it on first use. Throws whatever a provider throws.
json::Object build_payload(bool disabled = false);

// The body as sent: one line, ", " and ": " separators, every non-ASCII character escaped; pure ASCII.
QByteArray payload_bytes(const json::Object& payload);

namespace detail {
struct PingState;
}

// A ping in flight (or finished).
class PingHandle {
public:
    explicit PingHandle(std::shared_ptr<detail::PingState> state) : state_(std::move(state)) {}
    bool finished() const;
    // Waits at most `timeout`; true when the worker has ended.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<detail::PingState> state_;
};

// Sends the app-open ping when telemetry is enabled. None when it is off (nothing logged) or the payload
// could not be built (logged at debug level).
std::optional<PingHandle> send_app_open_ping();
// Sends the opt-out ping whatever the switch says. None when the payload could not be built.
std::optional<PingHandle> send_telemetry_opt_out_ping();

// How long quitting waits for pings in flight.
inline constexpr std::chrono::milliseconds kQuitWaitForPings{500};

// Waits until every ping in flight has ended or `limit` has passed, whichever comes first, then asks those
// still running to stop. True when every worker has ended (and is joined); false when some still run:
// they end within about a second, and when the module's statics go they are stopped and joined.
bool wait_for_pending_pings(std::chrono::milliseconds limit = kQuitWaitForPings);

namespace detail {
// The same operations on an explicit configuration (the public ones use ping_config()).
std::optional<PingHandle> send_app_open_ping(const PingConfig& config);
std::optional<PingHandle> send_telemetry_opt_out_ping(const PingConfig& config);
// The worker's request. Throws std::runtime_error on any failure: an unusable address, no connection, a
// time-out (a time-out of zero or less fails at once), a status outside 200..299, or when `abort` is set.
void post(const QByteArray& body, const PingConfig& config, const std::atomic<bool>* abort = nullptr);
} // namespace detail

} // namespace velarion::telemetry
