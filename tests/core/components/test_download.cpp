/*
 * Tests download_with_progress and verify_sha256 with real files and real HTTP traffic on the
 * loopback address. Apart from the one for an unusable address, each download test starts its own
 * LocalServer, picks the route that gives the wanted response, downloads into a fresh temporary
 * folder and then checks the file, the error text or the number of requests. Together they fix one
 * contract: the target changes only after a complete body, no .tmp file stays behind, and a failed
 * attempt is repeated up to three in total. Cancelling, or a runtime error from the callback, ends
 * the call without another attempt.
 */
#include "core/models_manager_download.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "test_support.h"
#include <httplib.h>

#include <atomic>
#include <thread>

using namespace velarion;

using velarion::testing::failure_of;

namespace {

// A local HTTP server on 127.0.0.1 with the responses the downloader meets in the wild.
class LocalServer {
public:
    // Content and routes are complete before the listening thread exists, so the handlers can read
    // body_ without a lock.
    LocalServer() {
        body_.resize(200000);
        // The alphabet repeats every 26 bytes: byte 26 is 'a' again and the last one, 199999, is
        // 'h'. Since 30000 is no multiple of 26, a lost or repeated chunk puts the letters after
        // it out of step.
        for (size_t i = 0; i < body_.size(); ++i)
            body_[i] = static_cast<char>('a' + i % 26);
        server_.Get("/ok", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits_;
            user_agent_ = req.get_header_value("User-Agent");
            res.set_content(body_, "application/octet-stream");
        });
        server_.Get("/empty", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_content("", "application/octet-stream");
        });
        server_.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            // Chunked encoding carries no Content-Length, so the client cannot learn the total.
            // The provider is called again with a growing offset: 200000 bytes go out as six
            // pieces of 30000 and one of 20000, and the call at offset 200000 ends the body.
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body_.size()) {
                        sink.done();
                        return true;
                    }
                    const size_t n = std::min<size_t>(30000, body_.size() - offset);
                    sink.write(body_.data() + offset, n);
                    return true;
                });
        });
        server_.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_redirect("/ok");
        });
        server_.Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_redirect("file:///etc/passwd");
        });
        server_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.status = 404;
        });
        server_.Get("/flaky", [this](const httplib::Request&, httplib::Response& res) {
            // Requests one and two get status 500, the third and later ones the body. The counter
            // is shared by all routes, so an earlier request to another route would use up one of
            // the failures.
            if (++hits_ <= 2) {
                res.status = 500;
                return;
            }
            res.set_content(body_, "application/octet-stream");
        });
        server_.Get("/short", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            // The provider leaves hits_ alone, so a request counts once however often the provider
            // runs.
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0)
                                             return false; // close the connection after 500 of 1000 bytes
                                         sink.write(std::string(500, 'x').data(), 500);
                                         return true;
                                     });
        });
        // Binding first settles the port, so url() is valid before the thread starts to listen.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until stop() is called, hence the thread of its own.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Without this wait a test could send its request, or reach stop(), before the server is
        // running.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~LocalServer() {
        // stop() makes the listening call return; joining first would wait forever.
        server_.stop();
        thread_.join();
    }
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    int hits() const { return hits_; }
    const std::string& body() const { return body_; }
    std::string user_agent() const { return user_agent_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Raised on the server's threads and read on the test's thread.
    std::atomic<int> hits_{0};
    std::string body_;
    std::string user_agent_;
};

// A missing or unreadable file gives the same empty array as an empty file, so a test that expects
// no content must check existence separately.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On failure ASSERT_TRUE leaves only this helper; the calling test runs on. The file is closed
// when f goes out of scope, so the caller finds the bytes written.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(Download, WithContentLengthIntoNewFolder) {
    LocalServer server;
    QTemporaryDir dir;
    // Neither a nor b exists yet, so the download has to create the folders.
    const QString dest = dir.path() + "/a/b/model.whl";
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    download_with_progress(server.url("/ok"), dest,
                           [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); });
    EXPECT_EQ(read_all(dest).toStdString(), server.body());
    EXPECT_FALSE(QFile::exists(dest + ".tmp"));
    ASSERT_FALSE(calls.empty());
    // The first argument is a running count, not the size of a piece: the last call must report
    // all 200000 bytes, while the total holds that value from the first call on.
    EXPECT_EQ(calls.back().first, static_cast<std::int64_t>(server.body().size()));
    for (const auto& [done, total] : calls) {
        EXPECT_EQ(total, static_cast<std::int64_t>(server.body().size()));
        EXPECT_GT(done, 0);
    }
    // rfind with position 0 can match only at the start, which makes it a prefix test; the
    // messages below are checked the same way.
    EXPECT_EQ(server.user_agent().rfind("Velarion/", 0), 0u) << server.user_agent();
}

TEST(Download, WithoutContentLengthReportsZeroTotal) {
    LocalServer server;
    QTemporaryDir dir;
    const QString dest = dir.path() + "/chunked.bin";
    std::int64_t last_done = 0;
    bool all_zero_total = true;
    download_with_progress(server.url("/chunked"), dest, [&](std::int64_t d, std::int64_t t) {
        // Starting from 0, each report must be larger than the one before, so a call that brings
        // no new bytes fails here.
        EXPECT_GT(d, last_done);
        last_done = d;
        all_zero_total = all_zero_total && t == 0;
    });
    EXPECT_TRUE(all_zero_total);
    EXPECT_EQ(read_all(dest).toStdString(), server.body());
}

TEST(Download, EmptyBodyAndRedirect) {
    LocalServer server;
    QTemporaryDir dir;
    int calls = 0;
    download_with_progress(server.url("/empty"), dir.path() + "/e",
                           [&](std::int64_t, std::int64_t) { ++calls; });
    // Checked apart from the size, because read_all cannot tell a missing file from an empty one.
    EXPECT_TRUE(QFile::exists(dir.path() + "/e"));
    EXPECT_EQ(read_all(dir.path() + "/e").size(), 0);
    EXPECT_EQ(calls, 0);
    download_with_progress(server.url("/redirect"), dir.path() + "/r");
    EXPECT_EQ(read_all(dir.path() + "/r").toStdString(), server.body());
}

TEST(Download, TwoFailuresThenSuccess) {
    LocalServer server;
    QTemporaryDir dir;
    const QString dest = dir.path() + "/f";
    const auto start = std::chrono::steady_clock::now();
    download_with_progress(server.url("/flaky"), dest);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(server.hits(), 3);
    // The pauses between the three attempts must add up to at least 3.9 seconds, so this test
    // cannot finish sooner.
    EXPECT_GE(waited, std::chrono::milliseconds(3900));
    EXPECT_EQ(read_all(dest).toStdString(), server.body());
}

TEST(Download, ThreeFailuresKeepTheInstalledFile) {
    LocalServer server;
    QTemporaryDir dir;
    const QString dest = dir.path() + "/installed";
    // Old content makes an untouched file distinguishable from one that was emptied or removed.
    write_file(dest, "old content");
    const std::string msg = failure_of([&] { download_with_progress(server.url("/missing"), dest); });
    // A 404 is repeated like any other failure, not taken as final.
    EXPECT_EQ(server.hits(), 3);
    EXPECT_EQ(msg.rfind("Errore durante il download di " + server.url("/missing").toStdString() +
                            " dopo 3 tentativi: ",
                        0),
              0u)
        << msg;
    EXPECT_NE(msg.find("404"), std::string::npos) << msg;
    EXPECT_EQ(read_all(dest), QByteArray("old content"));
    EXPECT_FALSE(QFile::exists(dest + ".tmp"));
}

TEST(Download, BodyShorterThanItsLengthIsAFailedAttempt) {
    LocalServer server;
    QTemporaryDir dir;
    const QString dest = dir.path() + "/short";
    const std::string msg = failure_of([&] { download_with_progress(server.url("/short"), dest); });
    // The response begins normally; only the 500 missing bytes make the attempt fail, and each
    // attempt is a new request.
    EXPECT_EQ(server.hits(), 3);
    EXPECT_EQ(msg.rfind("Errore durante il download di ", 0), 0u) << msg;
    EXPECT_FALSE(QFile::exists(dest));
    EXPECT_FALSE(QFile::exists(dest + ".tmp"));
}

TEST(Download, RedirectToALocalFileIsRefused) {
    LocalServer server;
    QTemporaryDir dir;
    // The first address is ordinary HTTP and only the redirect leads to a file URL, so the check
    // has to cover the target of a redirect too.
    const std::string msg =
        failure_of([&] { download_with_progress(server.url("/to-file"), dir.path() + "/x"); });
    EXPECT_EQ(msg.rfind("Errore durante il download di ", 0), 0u) << msg;
    EXPECT_FALSE(QFile::exists(dir.path() + "/x"));
}

TEST(Download, CancellationBeforeAndDuringTheBody) {
    LocalServer server;
    QTemporaryDir dir;
    const QString dest = dir.path() + "/c";
    write_file(dest, "installed");
    write_file(dest + ".tmp", "left by an earlier run");
    // Already set, so the call must stop before any request, yet still remove the .tmp file of the
    // earlier run.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(failure_of([&] { download_with_progress(server.url("/ok"), dest, {}, &cancel); }),
              "Download annullato dall'utente");
    EXPECT_EQ(server.hits(), 0);
    EXPECT_FALSE(QFile::exists(dest + ".tmp"));

    // Cleared for the second half, which would otherwise stop before its request as well.
    cancel = false;
    int chunks = 0;
    EXPECT_EQ(failure_of([&] {
                  download_with_progress(
                      server.url("/chunked"), dest,
                      [&](std::int64_t, std::int64_t) {
                          ++chunks;
                          // Set from inside the first report: no second report may follow,
                          // although the server has more to send.
                          cancel = true;
                      },
                      &cancel);
              }),
              "Download annullato dall'utente");
    EXPECT_EQ(chunks, 1);
    // The count covers both halves. The first added nothing, so 1 also shows that a cancelled
    // download is not tried again.
    EXPECT_EQ(server.hits(), 1);
    EXPECT_EQ(read_all(dest), QByteArray("installed"));
    EXPECT_FALSE(QFile::exists(dest + ".tmp"));
}

TEST(Download, RuntimeErrorOfTheCallbackIsNotRetried) {
    LocalServer server;
    QTemporaryDir dir;
    // The exception must come out with its own text, without the "Errore durante il download"
    // prefix that failed attempts get.
    EXPECT_EQ(failure_of([&] {
                  download_with_progress(
                      server.url("/ok"), dir.path() + "/x",
                      [](std::int64_t, std::int64_t) { throw std::runtime_error("stop"); });
              }),
              "stop");
    EXPECT_EQ(server.hits(), 1);
    EXPECT_FALSE(QFile::exists(dir.path() + "/x.tmp"));
}

TEST(Download, UnusableAddressFailsEveryAttempt) {
    QTemporaryDir dir;
    // The scheme is refused without any server, but still counts as three failed attempts in the
    // message.
    const std::string msg =
        failure_of([&] { download_with_progress("ftp://127.0.0.1/x", dir.path() + "/x"); });
    EXPECT_EQ(msg.rfind("Errore durante il download di ftp://127.0.0.1/x dopo 3 tentativi: ", 0), 0u) << msg;
}

TEST(Sha256, AcceptsEitherCaseAndRejectsWithTheMessage) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/pkg.whl";
    write_file(path, "velarion");
    const QString hex =
        QString::fromLatin1(QCryptographicHash::hash("velarion", QCryptographicHash::Sha256).toHex());
    EXPECT_NO_THROW(verify_sha256(path, hex));
    EXPECT_NO_THROW(verify_sha256(path, hex.toUpper()));
    // The leading space is not trimmed away, so the right digest is refused. The message repeats
    // the expected value as given, the computed one in lower case, and the file name without its
    // folder.
    const QString padded = u' ' + hex;
    EXPECT_EQ(failure_of([&] { verify_sha256(path, padded); }),
              ("Checksum SHA-256 non valido per pkg.whl.\n  Atteso:  " + padded + "\n  Trovato: " + hex)
                  .toStdString());
    EXPECT_THROW(verify_sha256(dir.path() + "/absent", hex), std::exception);
}
