/*
 * Follows a package from its download through the signature check to the hand-over to the desktop.
 * A local https host serves one payload under paths that differ in signature, redirect or pacing,
 * and the tests look at the result or exception, the files left on disk and the host's hit
 * counters. A download stores a detached signature beside the package, and the hand-over checks
 * that kept signature again before the opener runs. Zero hits show that a bad key or target file
 * stopped the download before any request. The desktop opener itself is tested with a small script
 * placed on PATH.
 */
#include "config/settings.h"
#include "core/update_package.h"
#include "update_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace velarion::updates;
using velarion::update_test::LocalServer;
using velarion::update_test::SigningKey;
namespace http = velarion::http;

namespace {

// The payload behind the good routes and also the expected content, so files and byte counts can
// be compared with it directly.
const std::string kPackage = velarion::update_test::package_bytes(50000);

// The publisher's package host over https, with packages signed right and wrong, and a plain web server
// that must never be reached.
class PackageHost {
public:
    PackageHost()
        : plain_(LocalServer::Kind::Plain,
                 [this](httplib::Server& s) {
                     // The pattern matches any path and answers with the good package, so a client
                     // that did follow a redirect to plain http would succeed and be noticed
                     // through the counter.
                     s.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
                         ++plain_hits_;
                         res.set_content(kPackage, "application/octet-stream");
                     });
                 }),
          tls_(LocalServer::Kind::Tls, [this](httplib::Server& s) { routes(s); }) {}
    // Releases a handler stalled in /slow.deb before the servers are destroyed, so it does not go
    // on waiting for a client that has left.
    ~PackageHost() { release_ = true; }

    QString url(const std::string& path) const { return tls_.url(QString::fromStdString(path)); }
    int hits() const { return hits_; }
    int plain_hits() const { return plain_hits_; }
    const SigningKey& publisher() const { return publisher_; }

private:
    void routes(httplib::Server& s) {
        const std::string signature = publisher_.sign(QByteArray::fromStdString(kPackage)).toStdString();
        std::string flipped = kPackage;
        // Flips the lowest bit of the middle byte. The length stays the same, so a size check
        // would miss the change and only the signature can reveal it.
        flipped[flipped.size() / 2] ^= 0x01;
        // The handlers run after routes() has returned, so each keeps its own copy of the body.
        // Capturing the server by reference is fine because it is used only while the routes are
        // being registered.
        const auto serve = [this, &s](const std::string& path, std::string body) {
            s.Get(path, [this, body](const httplib::Request&, httplib::Response& res) {
                ++hits_;
                res.set_content(body, "application/octet-stream");
            });
        };
        serve("/pkg/velarion_9.0.0_amd64.deb", kPackage);
        serve("/pkg/velarion_9.0.0_amd64.deb.sig", signature);
        serve("/flipped.deb", flipped);
        serve("/flipped.deb.sig", signature);
        serve("/other-key.deb", kPackage);
        // A complete signature over the right bytes, but made with a temporary key, so it must
        // fail against the publisher's public key.
        serve("/other-key.deb.sig", SigningKey().sign(QByteArray::fromStdString(kPackage)).toStdString());
        // No signature route goes with this package, so the request for it gets a 404.
        serve("/unsigned.deb", kPackage);
        serve("/short-signature.deb", kPackage);
        serve("/short-signature.deb.sig", signature.substr(0, 10));
        serve("/signature-over-http.deb", kPackage);
        // The package itself arrives over https and only its signature is redirected to plain
        // http, which shows that the https rule covers the second request too.
        s.Get("/signature-over-http.deb.sig", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plain_.url("/x.deb.sig").toStdString());
        });
        s.Get("/to-http.deb", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_redirect(plain_.url("/x.deb").toStdString());
        });
        s.Get("/missing.deb", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.status = 404;
        });
        s.Get("/chunked.deb", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            // Sent in pieces without an announced length, so the client cannot know the total in
            // advance.
            velarion::update_test::send_chunked(res, kPackage, 20000);
        });
        serve("/chunked.deb.sig", signature);
        // A first part, then nothing until released (or the server stops).
        s.Get("/slow.deb", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            velarion::update_test::send_then_stall(res, kPackage, 10000, release_);
        });
    }

    // The key, flag and counters are declared before the servers because routes() signs with the
    // key on behalf of the TLS server and the handlers use the rest. Members are destroyed in
    // reverse order, so the servers go first.
    SigningKey publisher_;
    std::atomic<bool> release_{false};
    std::atomic<int> hits_{0};
    std::atomic<int> plain_hits_{0};
    LocalServer plain_;
    LocalServer tls_;
};

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike here; tests that care ask QFile::exists().
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because GoogleTest's ASSERT macros need that: on failure they leave just this
// helper, and the calling test carries on.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class UpdatePackage : public ::testing::Test {
protected:
    // A completed, verified download of the good package; its path.
    QString downloaded_package() {
        const QString dest = dir.filePath("velarion_9.0.0_amd64.deb");
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. The path
        // is returned even when the download failed, and the test is then already marked as
        // failed.
        EXPECT_EQ(download_package(host.url("/pkg/velarion_9.0.0_amd64.deb"), dest, {}, no_cancel,
                                   host.publisher().public_key()),
                  DownloadResult::Completed);
        return dest;
    }

    // GoogleTest builds a new fixture object for each test, so the hit counters start at zero and
    // the directory starts empty.
    PackageHost host;
    QTemporaryDir dir;
    std::atomic<bool> no_cancel{false};
};

} // namespace

TEST_F(UpdatePackage, EachPackageEndsAsItsSignatureSays) {
    enum class End { Verified, NotVerified, TransferFailed };
    // The exception type tells which step failed: NotVerified when the package arrived but its
    // signature was missing, malformed or wrong, TransferFailed when the package itself could not
    // be fetched. The same https message therefore appears under both, depending on which request
    // was redirected.
    const struct {
        const char* path;
        End end;
        const char* says; // part of the message
    } cases[] = {
        {"/pkg/velarion_9.0.0_amd64.deb", End::Verified, ""},
        {"/chunked.deb", End::Verified, ""},
        {"/flipped.deb", End::NotVerified, "La firma del pacchetto non corrisponde"},
        {"/other-key.deb", End::NotVerified, "La firma del pacchetto non corrisponde"},
        {"/unsigned.deb", End::NotVerified, "Impossibile scaricare la firma del pacchetto"},
        {"/short-signature.deb", End::NotVerified, "attesi 64 byte, ricevuti 10"},
        {"/signature-over-http.deb", End::NotVerified, "è ammesso solo https"},
        {"/to-http.deb", End::TransferFailed, "è ammesso solo https"},
        {"/missing.deb", End::TransferFailed, "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The cases share one target path. The verified ones run first and leave a package and a
        // signature there, so the failing cases also show that such older files do not survive.
        const QString dest = dir.filePath("package.deb");
        QString message;
        try {
            EXPECT_EQ(download_package(host.url(c.path), dest, {}, no_cancel, host.publisher().public_key()),
                      DownloadResult::Completed);
        } catch (const PackageVerificationError& e) {
            EXPECT_EQ(c.end, End::NotVerified) << e.what();
            message = QString::fromUtf8(e.what());
        } catch (const http::TransferError& e) {
            EXPECT_EQ(c.end, End::TransferFailed) << e.what();
            message = QString::fromUtf8(e.what());
        }
        // This also catches a bad package that is reported as Completed: no exception means an
        // empty message, which cannot contain the expected text. The verified cases expect "",
        // which any message contains.
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << message.toStdString();
        if (c.end == End::Verified) {
            EXPECT_EQ(read_all(dest), QByteArray::fromStdString(kPackage));
            EXPECT_EQ(read_all(signature_path(dest)).size(), kSignatureBytes);
        } else {
            // Whatever did not verify is gone, with its signature.
            EXPECT_FALSE(QFile::exists(dest));
            EXPECT_FALSE(QFile::exists(signature_path(dest)));
        }
    }
    EXPECT_EQ(host.plain_hits(), 0);
}

TEST_F(UpdatePackage, WithoutAKeyNothingIsDownloaded) {
    qunsetenv("UPDATE_PUBLIC_KEY");
    velarion::reload_config();
    EXPECT_EQ(configured_public_key(), QString());
    const QString dest = dir.filePath("package.deb");
    // The first key is empty because the variable was removed and the configuration reloaded. The
    // second holds nothing but blanks and must count as no key as well.
    for (const QString& key : {configured_public_key(), QStringLiteral("  ")}) {
        try {
            download_package(host.url("/pkg/velarion_9.0.0_amd64.deb"), dest, {}, no_cancel, key);
            ADD_FAILURE() << "a package was accepted without a key";
        } catch (const PackageVerificationError& e) {
            EXPECT_EQ(
                QString::fromUtf8(e.what()),
                "Nessuna chiave pubblica configurata per verificare gli aggiornamenti (UPDATE_PUBLIC_KEY): "
                "il pacchetto non viene installato.");
        }
    }
    // The key is checked before the network is used, so not even the package request may arrive.
    EXPECT_EQ(host.hits(), 0);
    EXPECT_FALSE(QFile::exists(dest));
}

TEST_F(UpdatePackage, AKeyThatIsNotAnEd25519PublicKeyIsRefusedBeforeAnyRequest) {
    const QString good = host.publisher().public_key();
    const QByteArray der = QByteArray::fromBase64(good.toLatin1());
    // Apart from the first, these are valid base64, so decoding alone does not expose them and the
    // decoded structure has to be checked. The 32 bytes in the fourth case are the length of a raw
    // Ed25519 public key.
    const QString cases[] = {
        "not base64 at all!",
        QString::fromLatin1(der.left(der.size() - 1).toBase64()), // cut short
        QString::fromLatin1((der + QByteArray("x")).toBase64()),  // something after it
        QString::fromLatin1(der.right(32).toBase64()),            // the raw key without its header
        velarion::update_test::p256_public_key(),                 // a key of another kind
    };
    for (const QString& key : cases) {
        try {
            download_package(host.url("/pkg/velarion_9.0.0_amd64.deb"), dir.filePath("p.deb"), {}, no_cancel,
                             key);
            ADD_FAILURE() << "accepted the key " << key.toStdString();
        } catch (const PackageVerificationError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("non è una chiave Ed25519 valida")) << e.what();
        }
    }
    // Read before the good download that follows, which does raise the counter.
    EXPECT_EQ(host.hits(), 0);
    // Blanks around a good key, as an edited dotenv line may leave them, do not matter.
    const QString package = downloaded_package();
    EXPECT_NO_THROW(verify_package(package, read_all(signature_path(package)), u' ' + good + u'\n'));
}

TEST_F(UpdatePackage, ThePackageIsWrittenInSmallChunksWithProgress) {
    for (const std::string path : {"/pkg/velarion_9.0.0_amd64.deb", "/chunked.deb"}) {
        SCOPED_TRACE(path);
        const QString dest = dir.filePath("out.deb");
        std::vector<std::pair<std::int64_t, std::int64_t>> reports;
        ASSERT_EQ(download_package(
                      host.url(path), dest,
                      [&](std::int64_t d, std::int64_t t) { reports.emplace_back(d, t); }, no_cancel,
                      host.publisher().public_key()),
                  DownloadResult::Completed);
        ASSERT_FALSE(reports.empty());
        // With an announced length each report carries the full size as total; for the chunked
        // answer the total is 0, meaning unknown.
        const bool announced = path != "/chunked.deb";
        std::int64_t previous = 0;
        for (const auto& [done, total] : reports) {
            // Reports are running totals, so a chunk is the difference between neighbours: 20000
            // followed by 35000 would mean a chunk of 15000. Each must be above zero and at most
            // kChunkBytes, which rules out empty reports and buffering the whole package.
            EXPECT_GT(done - previous, 0);
            EXPECT_LE(done - previous, kChunkBytes);
            EXPECT_EQ(total, announced ? std::int64_t(kPackage.size()) : 0);
            previous = done;
        }
        EXPECT_EQ(previous, std::int64_t(kPackage.size()));
    }
}

TEST_F(UpdatePackage, CancellingStopsAndKeepsThePartialFile) {
    const QString dest = dir.filePath("slow.deb");
    // A flag of its own, because the progress callback sets it during the download. The shared
    // no_cancel must stay false for the other calls.
    std::atomic<bool> cancel{false};
    std::int64_t last = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto result = download_package(
        host.url("/slow.deb"), dest,
        [&](std::int64_t d, std::int64_t) {
            last = d;
            cancel = true; // the user cancels after the first chunk
        },
        cancel, host.publisher().public_key());
    EXPECT_EQ(result, DownloadResult::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // The size on disk equals the last reported count, so what was reported had been written and
    // nothing was added after the cancellation.
    EXPECT_EQ(read_all(dest).size(), last);
    EXPECT_LT(last, std::int64_t(kPackage.size()));
    // Cancelling ends the process before a signature is stored, so the partial file cannot pass
    // for a verified package.
    EXPECT_FALSE(QFile::exists(signature_path(dest)));
}

TEST_F(UpdatePackage, AFileThatCannotBeCreatedFails) {
    // The parent directory does not exist. The hit count of zero below shows that the file is
    // opened before the request is sent, so no download is wasted on a target that cannot be
    // written.
    EXPECT_THROW(download_package(host.url("/pkg/velarion_9.0.0_amd64.deb"), dir.filePath("no/such/x.deb"),
                                  {}, no_cancel, host.publisher().public_key()),
                 std::runtime_error);
    EXPECT_EQ(host.hits(), 0);
}

TEST_F(UpdatePackage, TheHandOverChecksAgainAndOpensOnlyAVerifiedPackage) {
    using Outcome = HandOver::Outcome;
    const QString key = host.publisher().public_key();
    QStringList opened;
    // Records the path instead of starting an installer, so the tests can see whether and with
    // what it was called.
    const PackageOpener opener = [&](const QString& path) { opened.append(path); };

    const QString package = downloaded_package();
    HandOver result = hand_over_package(package, opener, key);
    EXPECT_EQ(result.outcome, Outcome::Started);
    EXPECT_EQ(opened, QStringList{package});

    // The opener fails: the verified package stays, and the reason comes back.
    result = hand_over_package(
        package, [](const QString&) { throw std::runtime_error("nessun installer"); }, key);
    EXPECT_EQ(result.outcome, Outcome::NotStarted);
    EXPECT_EQ(result.error, "nessun installer");
    // A failing opener says nothing against the package, which passed its check, so it is kept and
    // can be handed over again.
    EXPECT_TRUE(QFile::exists(package));

    // Changed after the download, checked with another key, without its kept signature, without a key: never
    // opened, and removed.
    const struct {
        const char* name;
        // Applied after a successful download, so each package starts out verified and goes bad
        // only later. That makes the second check in the hand-over the one being tested.
        std::function<void(const QString&)> spoil;
        QString key;
    } spoiled[] = {
        {"changed", [](const QString& p) { write_all(p, read_all(p) + "x"); }, key},
        {"another key", [](const QString&) {}, SigningKey().public_key()},
        {"signature gone", [](const QString& p) { QFile::remove(signature_path(p)); }, key},
        {"no key", [](const QString&) {}, QString()},
    };
    for (const auto& s : spoiled) {
        SCOPED_TRACE(s.name);
        opened.clear();
        // Downloaded anew in every round, because the hand-over removes a package that fails its
        // check.
        const QString path = downloaded_package();
        s.spoil(path);
        result = hand_over_package(path, opener, s.key);
        EXPECT_EQ(result.outcome, Outcome::NotVerified);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_FALSE(QFile::exists(signature_path(path)));
    }
}

TEST(UpdatePackageConfiguration, TheKeyComesFromTheTypedConfiguration) {
    const QString key = SigningKey().public_key();
    qputenv("UPDATE_PUBLIC_KEY", key.toLatin1());
    // Reloading comes after the variable is set, so that the key read next reflects the new value.
    // The same order is kept below when the variable is removed.
    velarion::reload_config();
    EXPECT_EQ(configured_public_key(), key);
    qunsetenv("UPDATE_PUBLIC_KEY");
    velarion::reload_config();
    EXPECT_EQ(configured_public_key(), QString());
}

TEST(UpdatePackageAddresses, TheSignatureIsBesideThePackage) {
    EXPECT_EQ(signature_url("https://h/p/velarion_1.4.0_amd64.deb"),
              "https://h/p/velarion_1.4.0_amd64.deb.sig");
    // The suffix goes at the end of the whole address, even behind a query, so the host receives
    // the id "42.sig" and has to answer that with the signature.
    EXPECT_EQ(signature_url("https://h/download?id=42"), "https://h/download?id=42.sig");
    EXPECT_EQ(signature_path("/tmp/x/velarion_update.deb"), "/tmp/x/velarion_update.deb.sig");
}

TEST(UpdatePackageDesktopHandler, XdgOpenGetsTheAbsolutePathAsItsOneArgument) {
    QTemporaryDir bin;
    const QString record = bin.filePath("opened");
    const QString opener = bin.filePath("xdg-open");
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes the number of arguments and then each argument, every one followed by
        // "|". It writes to a ".part" file and renames it when complete, so the loop that waits
        // for the record cannot read it half-written.
        script.write(
            QStringLiteral("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                .arg(record)
                .toUtf8());
        // Linux refuses to execute a file that is still open for writing, so the script must be
        // closed before it is run.
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray saved_path = qgetenv("PATH");
    // The script's directory goes first so that it is found before an installed xdg-open. The old
    // PATH stays behind it because the script itself needs mv.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + saved_path);
    // The blank in the name is deliberate: if the path were split on its way, the record would
    // begin with 2 instead of 1. The package need not exist, since the script only notes its
    // argument.
    const QString package = bin.filePath("velarion 9.0.0.deb");
    EXPECT_NO_THROW(open_with_desktop_handler(package));
    // Not waited for: the opener runs on by itself and leaves its record when it is done.
    for (int i = 0; i < 500 && !QFile::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_all(record), ("1|" + package + "|").toUtf8());

    // No opener at all: the reason is given.
    QTemporaryDir empty;
    // PATH is replaced entirely this time, so an xdg-open installed on the machine cannot be found
    // either.
    qputenv("PATH", QFile::encodeName(empty.path()));
    try {
        open_with_desktop_handler(package);
        ADD_FAILURE() << "opened without an opener";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("xdg-open")) << e.what();
    }
    // PATH belongs to the whole process, so later tests would be unable to find programs if it
    // were left pointing at the empty directory.
    qputenv("PATH", saved_path);
}
