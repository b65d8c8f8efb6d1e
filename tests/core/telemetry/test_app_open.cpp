/*
 * Exercises the usage ping from configuration to program end: environment variables, payload
 * bytes, delivery to a local HTTP server, the on/off switch, the opt-out message and failure
 * logging. A ping runs on a worker, so a test keeps the returned handle and waits on it before it
 * reads the server's requests or the captured log, which could still be empty earlier. The fixture
 * makes the payload predictable by storing a fixed instance id and setting a known version before
 * each of its tests.
 */
#include "core/telemetry/app_open.h"

#include "core/app_meta.h"
#include "core/settings_store.h"
#include "core/telemetry/hardware_id.h"
#include "core/utils/logging.h"
#include "log_capture.h"

#include <QSysInfo>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace velarion;
using namespace velarion::telemetry;
using namespace std::chrono_literals;

namespace {

// A usage service on 127.0.0.1 that records every request it gets.
class PingServer {
public:
    struct Seen {
        std::string method, path, body;
        httplib::Headers headers;
    };

    // The handlers are registered before the server listens, on whatever port the system has free.
    // Starting the thread in the body means that mutex_ and seen_, declared after thread_, already
    // exist when a handler uses them. The last loop holds the constructor until the server is
    // running, so a test may post at once.
    PingServer() {
        server_.Post("/api/open", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 204;
        });
        server_.Post("/fail", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 500;
        });
        server_.Post("/silent", [this](const httplib::Request& req, httplib::Response& res) {
            // Recorded before the sleep, so the request is counted even though the client, with
            // its time-out of 1 s, has given up long before the 4 s are over.
            record(req);
            std::this_thread::sleep_for(4s);
            res.status = 200;
        });
        // Keeps the reply alive with a byte every half second, so only the exit stops the worker.
        server_.Post("/trickle", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                // offset is the number of bytes already sent. One byte goes out per 500 ms and the
                // end comes at offset 41, so an undisturbed reply lasts about 20 s; stopping_ cuts
                // it short at the next call.
                if (offset > 40 || stopping_) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(500ms);
                return sink.write("x", 1);
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(5ms);
    }
    ~PingServer() {
        // Set before stop(), because the join returns only after the running handlers have
        // finished, and a trickling reply would otherwise hold it until its last byte.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.body, req.headers});
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

void set_env(const char* name, const char* value) {
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// Clearing the store also drops the telemetry switch, so a test starts from the default, which is
// to send. The fixed id stands in for the one that build_payload() makes when none is stored.
void reset_store() {
    auto s = app_settings();
    s->clear();
    s->setValue(settings_keys::INSTANCE_ID, "0f0e0d0c-1111-4222-8333-444455556666");
    s->sync();
}

class AppOpenPing : public ::testing::Test {
protected:
    void SetUp() override {
        reset_store();
        set_env("VELARION_VERSION", "2.4.1");
    }
    void TearDown() override { set_env("VELARION_VERSION", nullptr); }

    PingConfig config(const QString& endpoint, int timeout = 3) const {
        return PingConfig{server.base() + "/", endpoint, timeout};
    }

    PingServer server;
    velarion::testing::LogCapture log{QStringLiteral("core.telemetry.app_open")};
};

const QString kFailed = QStringLiteral("Telemetria app-open fallita (ignorata): ");

} // namespace

TEST(PingConfiguration, IntegerFromTheEnvironment) {
    struct Case {
        const char* value;
        int expected;
    };
    // Surrounding white space and a sign are accepted, but the rest must be a whole number: "2.5"
    // and "7s" give the fallback 3, not their leading digits. 0 and -2 come through unchanged, so
    // callers have to cope with them. No row parses to 3 itself, so a 3 means the fallback.
    const Case cases[] = {{nullptr, 3}, {"", 3},    {"2.5", 3}, {"abc", 3},     {" 7 ", 7},
                          {"0", 0},     {"-2", -2}, {"+4", 4},  {"\t12\n", 12}, {"7s", 3}};
    for (const Case& c : cases) {
        set_env("VELARION_TEST_TIMEOUT", c.value);
        EXPECT_EQ(parse_int_env("VELARION_TEST_TIMEOUT", 3), c.expected) << (c.value ? c.value : "(unset)");
    }
    set_env("VELARION_TEST_TIMEOUT", nullptr);
}

TEST(PingConfiguration, AddressPartsAreTrimmedAndJoinedWithoutSeparator) {
    set_env("TELEMETRY_BASE_URL", "  https://usage.example.org/// \n");
    set_env("TELEMETRY_APP_OPEN_ENDPOINT", " v1/open ");
    set_env("TELEMETRY_HTTP_TIMEOUT_SECONDS", " 9 ");
    // Reading trims white space but keeps the slashes; ping_address() then drops the trailing
    // slashes of the base and appends the endpoint as it is. An endpoint therefore has to bring
    // its own leading slash, or it runs into the host name as here.
    const PingConfig config = read_ping_config();
    EXPECT_EQ(config, (PingConfig{"https://usage.example.org///", "v1/open", 9}));
    EXPECT_EQ(ping_address(config), "https://usage.example.orgv1/open");
    set_env("TELEMETRY_APP_OPEN_ENDPOINT", "   ");
    EXPECT_EQ(read_ping_config().endpoint, "");
    for (const char* name :
         {"TELEMETRY_BASE_URL", "TELEMETRY_APP_OPEN_ENDPOINT", "TELEMETRY_HTTP_TIMEOUT_SECONDS"})
        set_env(name, nullptr);
    EXPECT_EQ(read_ping_config(), (PingConfig{"", "", 3}));

    struct Join {
        const char *base, *endpoint, *address;
    };
    const Join joins[] = {{"http://h", "/e", "http://h/e"},
                          {"http://h/", "/e", "http://h/e"},
                          {"http://h///", "/e", "http://h/e"},
                          {"http://h/api/", "e", "http://h/apie"},
                          {"http://h", "e", "http://he"}};
    for (const Join& j : joins)
        EXPECT_EQ(ping_address(PingConfig{j.base, j.endpoint, 3}), j.address)
            << j.base << " + " << j.endpoint;
}

TEST_F(AppOpenPing, PayloadBytesAreExact) {
    set_env("VELARION_VERSION", "1.0-\xc3\x9f\xf0\x9f\x98\x80"); // "1.0-ß😀"
    // The comparison fixes the key order, the blank after each comma and colon, and the escaping:
    // characters outside ASCII become lower-case hexadecimal escapes, and U+1F600, which needs
    // more than 16 bits, becomes the surrogate pair d83d, de00.
    const QByteArray expected =
        "{\"instance_id\": \"0f0e0d0c-1111-4222-8333-444455556666\", \"hardware_id\": \"" +
        get_hardware_id().toLatin1() + "\", \"app_version\": \"1.0-\\u00df\\ud83d\\ude00\", \"os\": \"" +
        QByteArray(QSysInfo::kernelType() == "linux" ? "Linux" : "") + "\", \"os_version\": \"" +
        QSysInfo::kernelVersion().toUtf8() + "\", \"locale\": \"en\"}";
    EXPECT_EQ(payload_bytes(build_payload(false)), expected);
    QByteArray opt_out = expected;
    opt_out.chop(1);
    opt_out += ", \"telemetry_disabled\": true}";
    EXPECT_EQ(payload_bytes(build_payload(true)), opt_out);
    // The cast matters where char is signed: a byte such as 0xc3 would be negative there and pass
    // the comparison.
    for (char c : payload_bytes(build_payload(true)))
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST_F(AppOpenPing, InstanceIdIsMadeOnFirstUse) {
    auto s = app_settings();
    s->remove(settings_keys::INSTANCE_ID);
    s->sync();
    const json::Object payload = build_payload();
    // Guards the index below: the id is the first of the six members. 36 is the length of a UUID
    // written with hyphens and without braces.
    ASSERT_EQ(payload.size(), 6u);
    const QString id = std::get<QString>(payload[0].second.storage());
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(app_settings()->value(settings_keys::INSTANCE_ID).toString(), id);
}

TEST_F(AppOpenPing, PostsThePayloadWithItsHeadersToTheJoinedAddress) {
    // No value stored under the switch: the ping is sent.
    const auto handle = detail::send_app_open_ping(config("/api/open"));
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(handle->wait_for(5s));
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/open");
    EXPECT_EQ(QByteArray::fromStdString(seen[0].body), payload_bytes(build_payload(false)));
    auto header = [&](const char* name) {
        auto it = seen[0].headers.find(name);
        return it == seen[0].headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(header("Content-Type"), "application/json");
    EXPECT_EQ(header("User-Agent"), "Velarion/2.4.1");
    EXPECT_EQ(header("Accept"), "(none)");
    EXPECT_EQ(header("Expect"), "(none)");
    EXPECT_TRUE(log.records().empty());
}

TEST_F(AppOpenPing, SwitchOffSendsNothingAndLogsNothing) {
    auto s = app_settings();
    s->setValue(settings_keys::TELEMETRY_ENABLED, false);
    s->sync();
    EXPECT_FALSE(is_telemetry_enabled());
    EXPECT_FALSE(detail::send_app_open_ping(config("/api/open")).has_value());
    // There is no handle to wait on, so the pause gives a request sent by mistake time to arrive
    // before the list is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server.seen().empty());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(AppOpenPing, OptOutIsSentWhileTheSwitchIsOff) {
    auto s = app_settings();
    s->setValue(settings_keys::TELEMETRY_ENABLED, false);
    s->sync();
    const auto handle = detail::send_telemetry_opt_out_ping(config("/api/open"));
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(handle->wait_for(5s));
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(QByteArray::fromStdString(seen[0].body)
                    .endsWith(", \"locale\": \"en\", \"telemetry_disabled\": true}"))
        << seen[0].body;
}

TEST_F(AppOpenPing, UnconfiguredAddressStartsAWorkerThatOnlyWarns) {
    // Each configuration lacks one half of the address, so either gap alone must stop the sending.
    // The caller still gets a handle, and one warning per round makes the two records.
    for (const PingConfig& unconfigured :
         {PingConfig{server.base(), "", 3}, PingConfig{"", "/api/open", 3}}) {
        const auto handle = detail::send_app_open_ping(unconfigured);
        ASSERT_TRUE(handle.has_value());
        ASSERT_TRUE(handle->wait_for(5s));
    }
    EXPECT_TRUE(server.seen().empty());
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.level, logging::Level::Warning);
        EXPECT_EQ(r.message,
                  "Telemetria saltata: TELEMETRY_BASE_URL o TELEMETRY_APP_OPEN_ENDPOINT non configurati.");
    }
}

TEST_F(AppOpenPing, FailuresAreLoggedAtDebugLevelAndSwallowed) {
    struct Case {
        PingConfig config;
        size_t requests; // how many reach the service
        std::chrono::milliseconds within;
    };
    // The 2200 ms for /silent lie between the ping's time-out of 1 s and the 4 s the server
    // sleeps, so passing shows that the client ended the wait. The 300 ms for time-outs of 0 and
    // -5 rule out a fall back to the default of 3 s.
    const Case cases[] = {
        {config("/fail"), 1, 3s},                           // an error status
        {config("/silent", 1), 1, 2200ms},                  // no reply within the time-out
        {config("/api/open", 0), 0, 300ms},                 // a zero time-out fails at once
        {config("/api/open", -5), 0, 300ms},                // so does a negative one
        {PingConfig{"http://127.0.0.1:1", "/x", 3}, 0, 3s}, // nothing listens
        {PingConfig{"ftp://127.0.0.1:1", "/x", 3}, 0, 3s},  // not a web address
    };
    // The server keeps its requests from case to case, so the expected count is a running total:
    // 1, then 2, and still 2 after the other four.
    size_t expected_requests = 0;
    for (const Case& c : cases) {
        const auto before = log.records().size();
        const auto start = std::chrono::steady_clock::now();
        const auto handle = detail::send_app_open_ping(c.config);
        ASSERT_TRUE(handle.has_value());
        ASSERT_TRUE(handle->wait_for(c.within)) << ping_address(c.config).toStdString();
        EXPECT_LE(std::chrono::steady_clock::now() - start, c.within);
        expected_requests += c.requests;
        EXPECT_EQ(server.seen().size(), expected_requests) << ping_address(c.config).toStdString();
        const auto records = log.records();
        ASSERT_EQ(records.size(), before + 1) << ping_address(c.config).toStdString();
        EXPECT_EQ(records.back().level, logging::Level::Debug);
        EXPECT_TRUE(records.back().message.startsWith(kFailed)) << records.back().message.toStdString();
        EXPECT_GT(records.back().message.size(), kFailed.size());
    }
}

TEST_F(AppOpenPing, QuittingWaitsHalfASecondThenAsksAPingInFlightToStop) {
    // The reply keeps trickling in for far longer than the ping's time-out of 10 s would let a wait last.
    const auto handle = detail::send_app_open_ping(config("/trickle", 10));
    ASSERT_TRUE(handle.has_value());
    // Lets the worker connect, so that the ping is in flight when the quitting wait begins.
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(handle->finished());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_pending_pings()); // still running when the wait is over
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kQuitWaitForPings);
    EXPECT_LT(waited, 2s);
    // Asked to stop, it ends by itself within about a second.
    ASSERT_TRUE(handle->wait_for(5s));
    // The wait above allows 5 s, which ends before the ping's own time-out of 10 s, so only a ping
    // that obeyed the request to stop gets this far; its last record must name that reason.
    const auto records = log.records();
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records.back().message.endsWith("stopped at the end of the program"))
        << records.back().message.toStdString();

    // Pings that have ended are not waited for.
    const auto quick = detail::send_app_open_ping(config("/api/open"));
    ASSERT_TRUE(quick.has_value() && quick->wait_for(5s));
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for_pending_pings());
    EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
}

TEST_F(AppOpenPing, PublicCallsUseTheEnvironmentReadOnce) {
    // The test process has no telemetry address configured: the worker warns and sends nothing.
    const auto handle = send_app_open_ping();
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(handle->wait_for(5s));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Warning);
}

namespace {
// Before any test reads the configuration: make sure no address from the caller's environment is used.
const bool kEnvironmentCleared = [] {
    for (const char* name :
         {"TELEMETRY_BASE_URL", "TELEMETRY_APP_OPEN_ENDPOINT", "TELEMETRY_HTTP_TIMEOUT_SECONDS"})
        ::unsetenv(name);
    return true;
}();
} // namespace

// The child exits with 0 only if the ping is still running after 200 ms; 7 marks a run in which it
// had not started or had already ended, so that the clean-up would go untested. The expected text
// is matched against the child's stderr, and since a failed ping is logged at debug level, the
// root logger is set to Debug first.
TEST(AppOpenPingDeathTest, QuittingWithAPingInFlightEndsCleanly) {
    // In this style the child runs the test program anew up to the statement below, instead of
    // going on from a bare fork, which would not carry over other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process ends without waiting for the ping: the worker is stopped and joined while the module's
    // statics go (it logs its end), instead of running on while the statics it uses are destroyed.
    EXPECT_EXIT(
        {
            auto* server = new PingServer; // left running: only the ping's own clean-up is under test
            reset_store();
            logging::configure_root(logging::Level::Debug);
            const auto handle = detail::send_app_open_ping(PingConfig{server->base(), "/trickle", 1});
            std::this_thread::sleep_for(200ms);
            std::exit(handle && !handle->finished() ? 0 : 7);
        },
        ::testing::ExitedWithCode(0),
        "Telemetria app-open fallita \\(ignorata\\): stopped at the end of the program");
}
