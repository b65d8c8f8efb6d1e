/*
 * Builds the usage payload on the calling thread, then hands the finished bytes to a new worker
 * thread that makes a single POST. Worker and caller meet in a shared PingState: the worker sets
 * `done` and signals it, while `abort` travels the other way to cancel the transfer. A
 * process-wide registry holds the states so that quitting can wait for them, ask them to stop and
 * join their threads. Standard exceptions from building or sending end in the log and do not reach
 * the caller.
 */
#include "core/telemetry/app_open.h"

#include "core/app_meta.h"
#include "core/i18n.h"
#include "core/settings_store.h"
#include "core/telemetry/hardware_id.h"
#include "core/utils/http_transfer.h"
#include "core/utils/logging.h"

#include <QSysInfo>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velarion::telemetry {

namespace detail {

// Shared by the worker, the handles and the registry, and freed when the last of them lets go.
// `done` is read and written under `mutex`; `abort` is atomic because the transfer polls it
// through a bare pointer without that lock. `thread` must be joined before the state dies, since
// destroying a joinable std::thread terminates the process.
struct PingState {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<bool> abort{false};
    std::thread thread;
};

} // namespace detail

namespace {

logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("core.telemetry.app_open"));
}

// Unset and blank variables both give an empty text, which run_worker treats as not configured.
QString env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value).trimmed() : QString();
}

// The workers in flight. Made after the logger (see spawn), so it is destroyed before it: its destructor
// still logs through a living logger and joins every worker before the statics they use go away.
class Registry {
public:
    // The statics the workers use go after this: every worker is stopped and joined first.
    ~Registry() {
        std::vector<std::shared_ptr<detail::PingState>> states;
        {
            std::lock_guard lock(mutex_);
            // The list is taken out under the lock and worked on after it is released, so no join
            // happens while `mutex_` is held.
            states.swap(states_);
        }
        for (const auto& state : states) {
            // The flag goes up before the join; otherwise a transfer still in progress could hold
            // up the exit for its whole time-out.
            state->abort = true;
            if (state->thread.joinable())
                state->thread.join();
        }
    }

    void add(const std::shared_ptr<detail::PingState>& state) {
        std::lock_guard lock(mutex_);
        // Finished workers are cleared out on each new ping, so the list does not grow with the
        // number of pings sent.
        reap_locked();
        states_.push_back(state);
    }

    bool finish_all(std::chrono::milliseconds limit) {
        std::vector<std::shared_ptr<detail::PingState>> states;
        {
            std::lock_guard lock(mutex_);
            // A copy, not a swap: workers that outlast the limit must stay registered so that a
            // later reap or the destructor still joins them.
            states = states_;
        }
        // One deadline serves all pings together. With a limit of 500 ms, if the first ping ends
        // after 300 ms, the second gets the remaining 200 ms.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (const auto& state : states) {
            std::unique_lock lock(state->mutex);
            // The predicate covers a worker that ended before this wait began, as well as spurious
            // wake-ups.
            state->ended.wait_until(lock, deadline, [&] { return state->done; });
        }
        // What has not ended by now is asked to stop (the transfer looks at the flag at least once a
        // second); it is not waited for here.
        for (const auto& state : states)
            state->abort = true;
        std::lock_guard lock(mutex_);
        reap_locked();
        // Reaping has just removed the workers that are done, so a ping that ended shortly after
        // the deadline still counts as ended.
        return states_.empty();
    }

private:
    // The caller must hold `mutex_`. The lock order is `mutex_` first, then a state's own mutex;
    // spawn keeps to it by releasing the state's lock before it calls add().
    void reap_locked() {
        std::erase_if(states_, [](const std::shared_ptr<detail::PingState>& state) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->done)
                    return false;
            }
            // Setting `done` is nearly the worker's last act, so this join waits only for the
            // notification and the thread's exit, not for the network.
            if (state->thread.joinable())
                state->thread.join();
            return true;
        });
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<detail::PingState>> states_;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Turns Qt's lower-case kernel names into the spelling sent in the payload, "linux" to "Linux" for
// example; an unlisted name goes through unchanged.
QString os_name() {
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("Darwin");
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("Windows");
    if (kernel == QLatin1String("freebsd"))
        return QStringLiteral("FreeBSD");
    return kernel;
}

// Body and configuration arrive by value, so the thread never refers to the caller's variables. No
// exception may leave this function, because one escaping a std::thread terminates the process;
// hence the catch-all after the typed handler.
void run_worker(const std::shared_ptr<detail::PingState>& state, QByteArray body, PingConfig config) {
    pthread_setname_np(pthread_self(), "telemetry-app-o"); // the kernel keeps 15 characters
    if (config.base_url.isEmpty() || config.endpoint.isEmpty()) {
        logger().warning(QStringLiteral("Telemetria saltata: TELEMETRY_BASE_URL o "
                                        "TELEMETRY_APP_OPEN_ENDPOINT non configurati."));
    } else {
        try {
            detail::post(body, config, &state->abort);
        } catch (const std::exception& e) {
            logger().debug(QStringLiteral("Telemetria app-open fallita (ignorata): %1")
                               .arg(QString::fromUtf8(e.what())));
        } catch (...) {
            logger().debug(QStringLiteral("Telemetria app-open fallita (ignorata): errore sconosciuto"));
        }
    }
    {
        // Written under the mutex so that a waiter between testing `done` and going to sleep
        // cannot miss the notification.
        std::lock_guard lock(state->mutex);
        state->done = true;
    }
    state->ended.notify_all();
}

PingHandle spawn(const QByteArray& body, const PingConfig& config) {
    logger(); // the logger outlives the registry (statics go in reverse order of construction)
    auto state = std::make_shared<detail::PingState>();
    Registry& workers = registry();
    {
        // The worker may finish before the thread object is stored: hold the lock it signals under.
        std::lock_guard lock(state->mutex);
        state->thread = std::thread(run_worker, state, body, config);
    }
    workers.add(state);
    return PingHandle(state);
}

std::optional<PingHandle> send(bool disabled, const PingConfig& config) {
    QByteArray body;
    try {
        // An exception from any provider, such as a machine without a readable identifier, means
        // no thread is started and the caller gets no handle.
        body = payload_bytes(build_payload(disabled));
    } catch (const std::exception& e) {
        logger().debug((disabled ? QStringLiteral("Telemetria: build opt-out payload fallito (ignorato): %1")
                                 : QStringLiteral("Telemetria: build payload fallito (ignorato): %1"))
                           .arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    return spawn(body, config);
}

} // namespace

int parse_int_env(const char* name, int default_value) {
    const char* value = std::getenv(name);
    if (!value)
        return default_value;
    bool ok = false;
    // The whole text must be a number that fits an int: " 7 " gives 7 and "-1" gives -1, while
    // "3s" or an overflowing value gives the default.
    const int parsed = QString::fromLocal8Bit(value).trimmed().toInt(&ok, 10);
    return ok ? parsed : default_value;
}

PingConfig read_ping_config() {
    return PingConfig{env_text("TELEMETRY_BASE_URL"), env_text("TELEMETRY_APP_OPEN_ENDPOINT"),
                      parse_int_env("TELEMETRY_HTTP_TIMEOUT_SECONDS", 3)};
}

const PingConfig& ping_config() {
    // Initialised once, even with concurrent first calls; later changes to the environment are not
    // seen.
    static const PingConfig config = read_ping_config();
    return config;
}

QString ping_address(const PingConfig& config) {
    QString base = config.base_url;
    // No slash is put back, so the endpoint must bring its own: "a//" with "/b" gives "a/b", but
    // "a" with "b" gives "ab".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + config.endpoint;
}

bool is_telemetry_enabled() {
    return app_settings()->value(settings_keys::TELEMETRY_ENABLED, true).toBool();
}

json::Object build_payload(bool disabled) {
    json::Object payload;
    payload.emplace_back(QStringLiteral("instance_id"), get_instance_id());
    payload.emplace_back(QStringLiteral("hardware_id"), get_hardware_id());
    payload.emplace_back(QStringLiteral("app_version"), app_version_from_env());
    payload.emplace_back(QStringLiteral("os"), os_name());
    payload.emplace_back(QStringLiteral("os_version"), QSysInfo::kernelVersion());
    payload.emplace_back(QStringLiteral("locale"), get_language());
    // An ordinary ping leaves the member out altogether and does not send it as false.
    if (disabled)
        payload.emplace_back(QStringLiteral("telemetry_disabled"), true);
    return payload;
}

QByteArray payload_bytes(const json::Object& payload) {
    return json::dumps(json::Value(payload)).toUtf8();
}

bool PingHandle::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

bool PingHandle::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [&] { return state_->done; });
}

std::optional<PingHandle> send_app_open_ping() {
    return detail::send_app_open_ping(ping_config());
}

std::optional<PingHandle> send_telemetry_opt_out_ping() {
    return detail::send_telemetry_opt_out_ping(ping_config());
}

bool wait_for_pending_pings(std::chrono::milliseconds limit) {
    return registry().finish_all(limit);
}

namespace detail {

std::optional<PingHandle> send_app_open_ping(const PingConfig& config) {
    // The switch is tested here and not in send(), so the opt-out ping can still go out once
    // telemetry has been turned off.
    if (!is_telemetry_enabled())
        return std::nullopt;
    return send(false, config);
}

std::optional<PingHandle> send_telemetry_opt_out_ping(const PingConfig& config) {
    return send(true, config);
}

void post(const QByteArray& body, const PingConfig& config, const std::atomic<bool>* abort) {
    http::Request request;
    request.url = ping_address(config);
    // A redirect is not chased: its 3xx status comes back and fails the range check below.
    request.follow_redirects = false;
    request.timeout_seconds = config.timeout_seconds;
    request.headers = {QByteArrayLiteral("Content-Type: application/json")};
    request.cancel = abort;
    long status = 0;
    try {
        status = http::post(request, body);
    } catch (const http::TransferError& e) {
        // Cancellation gets a plain text for the worker's log line; other transfer errors pass
        // through unchanged.
        if (e.kind() == http::TransferError::Kind::Cancelled)
            throw std::runtime_error("stopped at the end of the program");
        throw;
    }
    // A 204 passes, while 302 and 404 throw.
    if (status < 200 || status > 299)
        throw std::runtime_error("HTTP status " + std::to_string(status) + " for " +
                                 request.url.toStdString());
}

} // namespace detail

} // namespace velarion::telemetry
