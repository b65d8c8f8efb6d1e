/*
 * Checks how an update is found: version texts are parsed and compared, the query address is
 * built, the service's reply is classified, and the installer name and progress values are
 * derived. Those steps are plain functions tested with tables of inputs. Fetching is tested
 * against local servers, one speaking https and one plain http whose hit counter must stay at
 * zero. Atomics and a mutex carry state between server handlers and the test thread. The version
 * variable and the certificate bundle outlive a single test, so the tests that change them also
 * put them in order again.
 */
#include "core/update_check.h"
#include "update_test_support.h"

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

using namespace velarion::updates;
using velarion::update_test::LocalServer;
namespace http = velarion::http;
namespace update_test = velarion::update_test;

namespace {

// The update service on 127.0.0.1, over https, and a plain web server that must never be reached.
class ServiceFixture {
public:
    ServiceFixture()
        : plain_(LocalServer::Kind::Plain,
                 [this](httplib::Server& s) {
                     s.Get("/api", [this](const httplib::Request&, httplib::Response& res) {
                         ++plain_hits_;
                         res.set_content(R"({"version": "9.0.0", "download_url": "x"})", "application/json");
                     });
                 }),
          tls_(LocalServer::Kind::Tls, [this](httplib::Server& s) {
              s.Get("/api", [this](const httplib::Request& req, httplib::Response& res) {
                  // Handlers run on the server's threads while the test reads through target() and
                  // user_agent(), so the two strings are written and read under the same mutex.
                  std::lock_guard lock(mutex_);
                  target_ = req.target;
                  user_agent_ = req.get_header_value("User-Agent");
                  res.set_content(R"({"version": "9.0.0", "download_url": "x"})", "application/json");
              });
              s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
                  // 2 << 20 is 2,097,152 bytes, a 2 MiB body of blanks that has to exceed the
                  // client's size limit.
                  res.set_content(std::string(2 << 20, ' '), "application/json");
              });
              s.Get("/moved",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/api"); });
              s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
                  res.set_redirect("file:///etc/passwd");
              });
              s.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
                  res.set_redirect(plain_.url("/api").toStdString());
              });
              // Holds its answer until released (or the server stops).
              s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
                  // The loop holds the answer for at most 400 × 20 ms, about 8 seconds, so a test
                  // that forgets to release it still ends.
                  for (int i = 0; i < 400 && !release_; ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  res.set_content("{}", "application/json");
              });
          }) {}
    // Runs before the members are destroyed, so a handler still waiting in /stall leaves its loop
    // at the next 20 ms step instead of holding on for the full 8 seconds.
    ~ServiceFixture() { release_ = true; }

    QString url(const char* path) const { return tls_.url(path); }
    QString plain_url(const char* path) const { return plain_.url(path); }
    int plain_hits() const { return plain_hits_; }
    std::string target() {
        std::lock_guard lock(mutex_);
        return target_;
    }
    std::string user_agent() {
        std::lock_guard lock(mutex_);
        return user_agent_;
    }

private:
    // Declaration order matters here. The flags, mutex and strings come before the servers, so
    // they are built first and destroyed last and outlive the handlers that use them. The plain
    // server precedes the TLS one because a TLS handler asks it for its address.
    std::atomic<bool> release_{false};
    std::atomic<int> plain_hits_{0};
    std::mutex mutex_;
    std::string target_;
    std::string user_agent_;
    LocalServer plain_;
    LocalServer tls_;
};

// Finds a port that refuses connections: binding with port 0 lets the kernel choose a free one,
// getsockname() reads the choice, and closing the socket leaves nobody listening. Returns -1 if
// binding or reading fails, which the caller must check.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

} // namespace

TEST(ParseVersion, ReadsTheFormsTheServiceSends) {
    // The accepted forms: a "v" of either case is dropped at both ends, everything from a hyphen
    // on is cut, and each part may have a blank or plus sign in front, leading zeros, or single
    // underscores between digits. So "1_0.2" gives {10, 2}. The last case uses Arabic-Indic digits
    // for 1 and 2.
    const struct {
        const char* text;
        Version expected;
    } cases[] = {
        {"1.4.0", {1, 4, 0}},
        {"V1.4.0", {1, 4, 0}},
        {"v2.0.0v", {2, 0, 0}},
        {"vV1.10", {1, 10}},
        {"1.4.0-beta.2", {1, 4, 0}},
        {"2.0.0-rc1", {2, 0, 0}},
        {"7", {7}},
        {"1. 4", {1, 4}},
        {"+1.2", {1, 2}},
        {"1_0.2", {10, 2}},
        {"01.002", {1, 2}},
        {"\u0661.\u0662", {1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(ParseVersion, RejectsWhatIsNotANumberList) {
    // The limits of that leniency: empty parts, doubled or outer underscores, and a plus sign
    // behind a number are errors, as is a blank before the "v". "-1.0" must not be read as a
    // negative number, and a part of twenty nines, too big for 64 bits, must throw rather than
    // wrap around.
    for (const char* text : {"dev", "", "-1.0", "1.4.0+7", "1..2", "1.", ".1", "a1.0", "1.x", "1__0", "1_",
                             "_1", "1.0 beta", "99999999999999999999.0", " v1.0"})
        EXPECT_THROW(parse_version(QString::fromUtf8(text)), std::invalid_argument) << '"' << text << '"';
}

TEST(IsNewer, ComparesElementByElementAndLongerWins) {
    // Parts compare as numbers, so 1.10.0 beats 1.9.5 although "10" sorts before "9" as text. With
    // equal beginnings the longer list wins, so 1.4.0 counts as newer than 1.4. Suffixes are gone
    // after parsing, so 2.0.0-beta equals 2.0.0 and is not offered over it.
    const struct {
        const char* latest;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.10.0", "1.9.5", true},  {"1.4", "1.4.0", false},       {"1.4.0", "1.4", true},
        {"V2.0.0", "2.0.0", false}, {"2.0.0-beta", "1.9", true},   {"2.0.0-beta", "2.0.0", false},
        {"1.9.9", "1.10", false},   {"1.4.0-rc1", "1.4.0", false}, {"3", "2.99.99", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(parse_version(c.latest), parse_version(c.current)), c.newer)
            << c.latest << " vs " << c.current;
}

TEST(UpdateQueryUrl, AppendsVariantAndOsAfterAnExistingQuery) {
    EXPECT_EQ(update_query_url("https://updates.example.org/latest", "lg"),
              "https://updates.example.org/latest?variant=lg&os=linux");
    EXPECT_EQ(update_query_url("https://updates.example.org/latest?channel=stable", "light"),
              "https://updates.example.org/latest?channel=stable&variant=light&os=linux");
    // A value with query syntax stays one value.
    const QUrl url(update_query_url("https://h/x", "a&os=windows"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue("variant", QUrl::FullyDecoded), "a&os=windows");
    // Without escaping, the ampersand in the variant would split it and "os" would occur twice,
    // once as windows and once as linux.
    EXPECT_EQ(QUrlQuery(url).allQueryItemValues("os"), QStringList{"linux"});
}

TEST(ReadUpdateReply, TellsWhatEachReplyMeans) {
    using K = UpdateReply::Kind;
    // A status other than 200 means no update whatever the body holds, so even "not json" with a
    // 500 is not Invalid. A missing version or an empty or null address also means no update.
    // Values of the wrong type and unparsable versions on either side are NotComparable, while a
    // body that is not a JSON object is Invalid.
    const struct {
        int status;
        const char* body;
        const char* current;
        K kind;
    } cases[] = {
        {200, R"({"version":"1.5.0","download_url":"https://h/v.deb","notes":"n"})", "1.4.0", K::Newer},
        {200, R"({"version":"1.4.0","download_url":"https://h/v.deb"})", "1.4.0", K::NotNewer},
        {200, R"({"version":"1.3","download_url":"https://h/v.deb"})", "1.4.0", K::NotNewer},
        {200, R"({"version":"1.5.0","download_url":""})", "1.4.0", K::NotNewer},
        {200, R"({"version":"1.5.0","download_url":null})", "1.4.0", K::NotNewer},
        {200, R"({"download_url":"https://h/v.deb"})", "1.4.0", K::NotNewer},
        {200, R"({"version":"1.5.0","download_url":"https://h/v.deb"})", "dev", K::NotComparable},
        {200, R"({"version":"1.4.0+7","download_url":"https://h/v.deb"})", "1.4.0", K::NotComparable},
        {200, R"({"version":15,"download_url":"https://h/v.deb"})", "1.4.0", K::NotComparable},
        {200, R"({"version":"1.5.0","download_url":42})", "1.4.0", K::NotComparable},
        {200, "<html>busy</html>", "1.4.0", K::Invalid},
        {200, R"([{"version":"9.0.0","download_url":"https://h/v.deb"}])", "1.4.0", K::Invalid},
        {200, R"("9.0.0")", "1.4.0", K::Invalid},
        {404, R"({"version":"9.0.0","download_url":"https://h/v.deb"})", "1.4.0", K::NotNewer},
        {500, "not json", "1.4.0", K::NotNewer},
    };
    for (const auto& c : cases) {
        const UpdateReply reply = read_update_reply(c.status, c.body, c.current);
        EXPECT_EQ(reply.kind, c.kind) << c.status << ' ' << c.body << " / " << c.current;
        // The error text is filled exactly for NotComparable and Invalid; the two ordinary
        // outcomes leave it empty, so callers can tell them apart by it.
        EXPECT_EQ(reply.error.isEmpty(), c.kind == K::Newer || c.kind == K::NotNewer) << c.body;
    }
}

TEST(ReadUpdateReply, NewerCarriesTheTextsAsReceived) {
    const UpdateReply reply = read_update_reply(
        200,
        R"({"version":"V2.0.0-beta","download_url":"https://h/p/velarion.deb","notes":"Più veloce","x":1})",
        "1.9");
    ASSERT_EQ(reply.kind, UpdateReply::Kind::Newer);
    // Parsing serves the comparison alone, {2, 0, 0} against {1, 9}. The text handed on keeps its
    // "V" and "-beta" as the service sent them.
    EXPECT_EQ(reply.version, "V2.0.0-beta");
    EXPECT_EQ(reply.download_url, "https://h/p/velarion.deb");
    EXPECT_EQ(reply.notes, QString::fromUtf8("Più veloce"));
    // Null, empty and absent notes must look the same to the caller, and none of them may stop the
    // update from being reported.
    for (const char* notes : {R"(,"notes":null)", R"(,"notes":"")", ""}) {
        const QByteArray body =
            QByteArray(R"({"version":"2","download_url":"https://h/a.deb")") + notes + "}";
        const UpdateReply r = read_update_reply(200, body, "1");
        ASSERT_EQ(r.kind, UpdateReply::Kind::Newer) << body.constData();
        EXPECT_TRUE(r.notes.isEmpty()) << body.constData();
    }
}

TEST(InstallerFileName, KeepsOnlyPlainPackageNames) {
    // The name comes from the text after the last slash and is kept only if it is a plain one
    // ending in lower-case ".deb"; otherwise a fixed name is used. A query or fragment is part of
    // that text, so "velarion.deb?v=2" falls back too. Separators, shell syntax and blanks fall
    // back, as does a leading hyphen, which a command could take for an option.
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/releases/velarion_1.4.0_amd64.deb", "velarion_1.4.0_amd64.deb"},
        {"https://h/v/Velarion-1.4.0+1~deb12.deb", "Velarion-1.4.0+1~deb12.deb"},
        {"https://h/download?id=42", "velarion_update.deb"},
        {"https://h/VELARION.DEB", "velarion_update.deb"},
        {"https://h/velarion.deb?v=2", "velarion_update.deb"},
        {"https://h/velarion.deb#top", "velarion_update.deb"},
        {"https://h/", "velarion_update.deb"},
        {"https://h/a\\b.deb", "velarion_update.deb"},
        {"https://h/c:x.deb", "velarion_update.deb"},
        {"https://h/.deb", "velarion_update.deb"},
        {"https://h/..deb", "velarion_update.deb"},
        {"https://h/-rf.deb", "velarion_update.deb"},
        {"https://h/a%2F..%2Fb.deb", "velarion_update.deb"},
        {"https://h/$(id).deb", "velarion_update.deb"},
        {"https://h/a b.deb", "velarion_update.deb"},
        {"https://h/setup.exe", "velarion_update.deb"},
        {"velarion.deb", "velarion.deb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installer_file_name(QString::fromUtf8(c.url)), QString::fromUtf8(c.name)) << c.url;
}

TEST(ProgressBarValues, FitTheSigned32BitRange) {
    EXPECT_EQ(progress_bar_values(500, 1000), std::make_pair(500, 1000));
    EXPECT_EQ(progress_bar_values(0, 0), std::make_pair(0, 0));
    // A total of 0 means the size is unknown. The bytes done are then dropped as well, giving the
    // range 0 to 0, which a Qt progress bar shows as a busy indicator.
    EXPECT_EQ(progress_bar_values(123456, 0), std::make_pair(0, 0));
    constexpr std::int64_t int_max = std::numeric_limits<int>::max();
    EXPECT_EQ(progress_bar_values(int_max, int_max), std::make_pair(int(int_max), int(int_max)));
    // 6 GiB: both scaled alike, the bar full at the end and half-way in the middle.
    constexpr std::int64_t total = 6LL << 30;
    // The total is 6,442,450,944, beyond the int maximum of 2,147,483,647, so both numbers must be
    // scaled down by the same factor. Converting them separately would break the ratio of one half
    // that the bar displays.
    const auto [half_value, half_max] = progress_bar_values(total / 2, total);
    EXPECT_GT(half_max, 0);
    EXPECT_LE(half_max, int_max);
    EXPECT_NEAR(double(half_value) / half_max, 0.5, 1e-6);
    const auto [end_value, end_max] = progress_bar_values(total, total);
    EXPECT_EQ(end_value, end_max);
    // Near the top of the 64-bit range, multiplying before dividing would overflow. The quarter
    // must survive the scaling even here.
    const auto [huge_value, huge_max] = progress_bar_values(std::numeric_limits<std::int64_t>::max() / 4,
                                                            std::numeric_limits<std::int64_t>::max());
    EXPECT_GT(huge_max, 0);
    EXPECT_NEAR(double(huge_value) / huge_max, 0.25, 1e-6);
}

TEST(FetchUpdateInfo, SendsTheQueryAndTheUserAgentOverHttps) {
    // Fixes the version that the User-Agent header is expected to carry. The environment belongs
    // to the whole process, so the variable is removed again at the end.
    qputenv("VELARION_VERSION", "1.2.3");
    ServiceFixture server;
    const http::Reply reply = fetch_update_info(update_query_url(server.url("/api?channel=beta"), "trf"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.contains("9.0.0"));
    EXPECT_EQ(server.target(), "/api?channel=beta&variant=trf&os=linux");
    EXPECT_EQ(server.user_agent(), "Velarion/1.2.3");
    // A redirect that stays on https is followed to its target. A 404, by contrast, comes back as
    // an ordinary reply and not as an exception, which leaves its meaning to read_update_reply().
    EXPECT_EQ(fetch_update_info(server.url("/moved")).status, 200);
    EXPECT_EQ(fetch_update_info(server.url("/nothing-here")).status, 404);
    qunsetenv("VELARION_VERSION");
}

TEST(FetchUpdateInfo, FailuresThrowWithTheirKind) {
    using Kind = http::TransferError::Kind;
    ServiceFixture server;
    const int port = closed_port(); // bound for a moment, never listened on
    ASSERT_GT(port, 0);
    // Refused stands for a scheme that is not allowed, whether it is in the first address or
    // appears through a redirect. Failed covers an address that cannot be used and a connection
    // that cannot be made.
    const struct {
        QString url;
        Kind kind;
    } cases[] = {
        {server.url("/huge"), Kind::TooLarge},
        {server.url("/to-file"), Kind::Refused},
        {server.url("/to-http"), Kind::Refused},
        {server.plain_url("/api"), Kind::Refused},
        {"file:///etc/passwd", Kind::Refused},
        {"not an address", Kind::Failed},
        {QStringLiteral("https://127.0.0.1:%1/api").arg(port), Kind::Failed},
    };
    for (const auto& c : cases) {
        try {
            fetch_update_info(c.url);
            ADD_FAILURE() << "no failure for " << c.url.toStdString();
        } catch (const http::TransferError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.url.toStdString() << ": " << e.what();
            EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
        }
    }
    // Neither the plain address nor the redirect to it reached the plain server.
    EXPECT_EQ(server.plain_hits(), 0);
}

TEST(FetchUpdateInfo, AServerWhoseCertificateIsNotTrustedIsRefused) {
    ServiceFixture server;
    // The bundle is set for the whole process and not for one request. The exception is caught
    // below so that the trusted bundle gets installed afterwards; later https tests would fail
    // without it.
    http::set_ca_bundle(update_test::untrusted_ca_bundle());
    try {
        fetch_update_info(server.url("/api"));
        ADD_FAILURE() << "an untrusted certificate passed";
    } catch (const http::TransferError& e) {
        EXPECT_EQ(e.kind(), http::TransferError::Kind::Failed) << e.what();
    }
    http::set_ca_bundle(update_test::trusted_ca_bundle());
    // The same server now answers, which shows that trust in the certificate alone decided the
    // earlier failure.
    EXPECT_EQ(fetch_update_info(server.url("/api")).status, 200);
}

TEST(FetchUpdateInfo, SettingAbortEndsAWaitingRequest) {
    ServiceFixture server;
    std::atomic<bool> abort{false};
    // fetch_update_info() blocks this thread, so another one has to set the flag. The 300 ms give
    // the request time to reach the stalled handler, so that a wait is interrupted and not a
    // start.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort = true;
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        fetch_update_info(server.url("/stall"), &abort);
        ADD_FAILURE() << "the stalled request was not given up";
    } catch (const http::TransferError& e) {
        EXPECT_EQ(e.kind(), http::TransferError::Kind::Cancelled) << e.what();
    }
    // The thread holds a reference to the local flag, so it must finish before the flag goes out
    // of scope.
    stopper.join();
    // The handler would hold its answer for about 8 seconds, so ending within 3 shows that the
    // flag stopped the request and not the server's reply.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}
