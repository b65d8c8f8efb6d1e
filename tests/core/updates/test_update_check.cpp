#include "core/update_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <httplib.h>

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

namespace {

// The update service and a package host on 127.0.0.1.
class LocalServer {
public:
    LocalServer() {
        body_.resize(50000);
        for (size_t i = 0; i < body_.size(); ++i)
            body_[i] = static_cast<char>('a' + i % 26);
        server_.Get("/api", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            target_ = req.target;
            user_agent_ = req.get_header_value("User-Agent");
            res.set_content(R"({"version": "9.0.0", "download_url": "x"})", "application/json");
        });
        server_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(2 << 20, ' '), "application/json");
        });
        server_.Get("/moved",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/api"); });
        server_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        server_.Get("/pkg/velarion_9.0.0_amd64.deb", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/vnd.debian.binary-package");
        });
        server_.Get("/chunked.deb", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body_.size()) {
                        sink.done();
                        return true;
                    }
                    sink.write(body_.data() + offset, std::min<size_t>(20000, body_.size() - offset));
                    return true;
                });
        });
        server_.Get("/missing.deb", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        // Sends a first part, then waits until released (or the server stops).
        server_.Get("/slow.deb", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset == 0) {
                        sink.write(body_.data(), 10000);
                        return true;
                    }
                    for (int i = 0; i < 200 && !release_; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (offset >= body_.size()) {
                        sink.done();
                        return true;
                    }
                    sink.write(body_.data() + offset, body_.size() - offset);
                    return true;
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~LocalServer() {
        release_ = true;
        server_.stop();
        thread_.join();
    }
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    std::string target() {
        std::lock_guard lock(mutex_);
        return target_;
    }
    std::string user_agent() {
        std::lock_guard lock(mutex_);
        return user_agent_;
    }
    const std::string& body() const { return body_; }
    std::atomic<bool> release_{false};

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string body_;
    std::mutex mutex_;
    std::string target_;
    std::string user_agent_;
};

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

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ParseVersion, ReadsTheFormsTheServiceSends) {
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
    for (const char* text : {"dev", "", "-1.0", "1.4.0+7", "1..2", "1.", ".1", "a1.0", "1.x", "1__0", "1_",
                             "_1", "1.0 beta", "99999999999999999999.0", " v1.0"})
        EXPECT_THROW(parse_version(QString::fromUtf8(text)), std::invalid_argument) << '"' << text << '"';
}

TEST(IsNewer, ComparesElementByElementAndLongerWins) {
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
    EXPECT_EQ(QUrlQuery(url).allQueryItemValues("os"), QStringList{"linux"});
}

TEST(ReadUpdateReply, TellsWhatEachReplyMeans) {
    using K = UpdateReply::Kind;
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
        EXPECT_EQ(reply.error.isEmpty(), c.kind == K::Newer || c.kind == K::NotNewer) << c.body;
    }
}

TEST(ReadUpdateReply, NewerCarriesTheTextsAsReceived) {
    const UpdateReply reply = read_update_reply(
        200,
        R"({"version":"V2.0.0-beta","download_url":"https://h/p/velarion.deb","notes":"Più veloce","x":1})",
        "1.9");
    ASSERT_EQ(reply.kind, UpdateReply::Kind::Newer);
    EXPECT_EQ(reply.version, "V2.0.0-beta");
    EXPECT_EQ(reply.download_url, "https://h/p/velarion.deb");
    EXPECT_EQ(reply.notes, QString::fromUtf8("Più veloce"));
    for (const char* notes : {R"(,"notes":null)", R"(,"notes":"")", ""}) {
        const QByteArray body =
            QByteArray(R"({"version":"2","download_url":"https://h/a.deb")") + notes + "}";
        const UpdateReply r = read_update_reply(200, body, "1");
        ASSERT_EQ(r.kind, UpdateReply::Kind::Newer) << body.constData();
        EXPECT_TRUE(r.notes.isEmpty()) << body.constData();
    }
}

TEST(InstallerFileName, KeepsOnlyPlainPackageNames) {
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
    EXPECT_EQ(progress_bar_values(123456, 0), std::make_pair(0, 0));
    constexpr std::int64_t int_max = std::numeric_limits<int>::max();
    EXPECT_EQ(progress_bar_values(int_max, int_max), std::make_pair(int(int_max), int(int_max)));
    // 6 GiB: both scaled alike, the bar full at the end and half-way in the middle.
    constexpr std::int64_t total = 6LL << 30;
    const auto [half_value, half_max] = progress_bar_values(total / 2, total);
    EXPECT_GT(half_max, 0);
    EXPECT_LE(half_max, int_max);
    EXPECT_NEAR(double(half_value) / half_max, 0.5, 1e-6);
    const auto [end_value, end_max] = progress_bar_values(total, total);
    EXPECT_EQ(end_value, end_max);
    const auto [huge_value, huge_max] = progress_bar_values(std::numeric_limits<std::int64_t>::max() / 4,
                                                            std::numeric_limits<std::int64_t>::max());
    EXPECT_GT(huge_max, 0);
    EXPECT_NEAR(double(huge_value) / huge_max, 0.25, 1e-6);
}

TEST(FetchUpdateInfo, SendsTheQueryAndTheUserAgent) {
    qputenv("VELARION_VERSION", "1.2.3");
    LocalServer server;
    const HttpReply reply = fetch_update_info(update_query_url(server.url("/api?channel=beta"), "trf"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.contains("9.0.0"));
    EXPECT_EQ(server.target(), "/api?channel=beta&variant=trf&os=linux");
    EXPECT_EQ(server.user_agent(), "Velarion/1.2.3");
    EXPECT_EQ(fetch_update_info(server.url("/moved")).status, 200);
    EXPECT_EQ(fetch_update_info(server.url("/nothing-here")).status, 404);
    qunsetenv("VELARION_VERSION");
}

TEST(FetchUpdateInfo, FailuresThrowWithADescription) {
    LocalServer server;
    EXPECT_THROW(fetch_update_info(server.url("/huge")), UpdateRequestError);
    EXPECT_THROW(fetch_update_info(server.url("/to-file")), UpdateRequestError);
    EXPECT_THROW(fetch_update_info("file:///etc/passwd"), UpdateRequestError);
    EXPECT_THROW(fetch_update_info("not an address"), UpdateRequestError);
    // A closed port: bound for a moment, never listened on.
    const int port = closed_port();
    ASSERT_GT(port, 0);
    try {
        fetch_update_info(QStringLiteral("http://127.0.0.1:%1/api").arg(port));
        ADD_FAILURE() << "no failure for a closed port";
    } catch (const UpdateRequestError& e) {
        EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
    }
}

TEST(DownloadInstaller, WritesTheBodyInSmallChunksWithProgress) {
    LocalServer server;
    QTemporaryDir dir;
    for (const char* path : {"/pkg/velarion_9.0.0_amd64.deb", "/chunked.deb"}) {
        const QString dest = dir.filePath("out.deb");
        std::vector<std::pair<std::int64_t, std::int64_t>> reports;
        std::atomic<bool> cancel{false};
        const auto result = download_installer(
            server.url(path), dest, [&](std::int64_t d, std::int64_t t) { reports.emplace_back(d, t); },
            cancel);
        ASSERT_EQ(result, DownloadResult::Completed) << path;
        EXPECT_EQ(read_all(dest), QByteArray::fromStdString(server.body())) << path;
        ASSERT_FALSE(reports.empty());
        const bool announced = std::string(path) != "/chunked.deb";
        std::int64_t previous = 0;
        for (const auto& [done, total] : reports) {
            EXPECT_GT(done - previous, 0);
            EXPECT_LE(done - previous, kChunkBytes);
            EXPECT_EQ(total, announced ? std::int64_t(server.body().size()) : 0) << path;
            previous = done;
        }
        EXPECT_EQ(previous, std::int64_t(server.body().size()));
    }
}

TEST(DownloadInstaller, AnErrorStatusFailsAndLeavesNoFile) {
    LocalServer server;
    QTemporaryDir dir;
    const QString dest = dir.filePath("velarion_update.deb");
    std::atomic<bool> cancel{false};
    int reports = 0;
    try {
        download_installer(
            server.url("/missing.deb"), dest, [&](std::int64_t, std::int64_t) { ++reports; }, cancel);
        ADD_FAILURE() << "a 404 passed as a download";
    } catch (const UpdateRequestError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("404")) << e.what();
    }
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(QFile::exists(dest));
    EXPECT_THROW(download_installer(server.url("/pkg/velarion_9.0.0_amd64.deb"),
                                    dir.filePath("no/such/folder/x.deb"), {}, cancel),
                 UpdateRequestError);
}

TEST(DownloadInstaller, CancelStopsAndKeepsThePartialFile) {
    LocalServer server;
    QTemporaryDir dir;
    const QString dest = dir.filePath("slow.deb");
    std::atomic<bool> cancel{false};
    std::int64_t last = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto result = download_installer(
        server.url("/slow.deb"), dest,
        [&](std::int64_t d, std::int64_t) {
            last = d;
            cancel = true; // the user cancels after the first chunk
        },
        cancel);
    EXPECT_EQ(result, DownloadResult::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(QFile::exists(dest));
    EXPECT_EQ(read_all(dest).size(), last);
    EXPECT_LT(last, std::int64_t(server.body().size()));
}
