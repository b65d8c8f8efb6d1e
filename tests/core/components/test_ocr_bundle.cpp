// The engine bundle when an operator configures its address and digest. Every test here prepares the
// environment before the OCR module is first used in the process.

#include "component_fixtures.h"

#include "config/settings.h"
#include "core/ocr_components_manager_install.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace velarion;
using components_test::Member;

using velarion::testing::failure_of;

namespace {

// The server lives in a function-local static, so it starts on first use and keeps one address for
// the whole process. The configured engine address points at it, and both tests swap what it
// serves there.
components_test::FileServer& server() {
    static components_test::FileServer instance;
    return instance;
}

QByteArray bundle_bytes() {
    QTemporaryDir dir;
    components_test::write_zip(dir.filePath("b.zip"),
                               {{"tesseract", "#!/bin/sh\necho tesseract 5.5.0\n", Member::File, 0755},
                                {"tessdata/ita.traineddata", "ita"},
                                {"../escaped.txt", "x"}});
    return components_test::read_all(dir.filePath("b.zip"));
}

// Serves the bundle and configures its address and digest, once per process.
void configure_bundle() {
    // The lambda runs once per process, however many tests call this. The body is served and both
    // variables are set before reload_config(), so the reloaded configuration carries the address
    // and the digest together.
    static const bool done = [] {
        const QByteArray body = bundle_bytes();
        server().put("/bundle.zip", body);
        qputenv("TESSERACT_URL", server().url("/bundle.zip").toUtf8());
        qputenv("TESSERACT_SHA256", QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        reload_config();
        return true;
    }();
    ASSERT_TRUE(done);
}

} // namespace

TEST(OcrBundle, InstallsTheCheckedEngineIntoTheUserFolder) {
    configure_bundle();
    ASSERT_FALSE(tesseract_bundle().url.isEmpty());
    ASSERT_TRUE(tesseract_bundle().sha256);
    EXPECT_FALSE(tesseract_needs_manual_install());
    const QString exe = install_tesseract_binary();
    EXPECT_EQ(exe, user_tesseract_exe());
    EXPECT_TRUE(QFileInfo(exe).isExecutable());
    EXPECT_EQ(components_test::read_all(user_tessdata_dir() + "/ita.traineddata"), "ita");
    EXPECT_FALSE(QFileInfo::exists(user_tesseract_dir() + "/tesseract-bundle.zip"));
    // The "../" of the archive member is dropped and the file lands inside the engine folder. The
    // next check shows that nothing was written to the parent folder.
    EXPECT_EQ(components_test::read_all(user_tesseract_dir() + "/escaped.txt"), "x");
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(user_tesseract_dir()).absolutePath() + "/escaped.txt"));
}

// The digest still belongs to the first bundle while the server now hands out another archive, so
// the install must stop at the checksum.
TEST(OcrBundle, AnotherArchiveAtTheAddressIsRefused) {
    configure_bundle();
    QTemporaryDir dir;
    components_test::write_zip(dir.filePath("x.zip"),
                               {{"tesseract", "#!/bin/sh\necho other\n", Member::File, 0755}});
    server().put("/bundle.zip", components_test::read_all(dir.filePath("x.zip")));
    // The test before may have left an engine here, and the later check for its absence would then
    // say nothing about this install.
    QFile::remove(user_tesseract_exe());
    const std::string message = failure_of([] { install_tesseract_binary(); });
    // rfind with position 0 yields 0 only when the message begins with this text, so whatever
    // follows is left open.
    EXPECT_EQ(message.rfind("Checksum SHA-256 non valido per tesseract-bundle.zip.", 0), 0u) << message;
    EXPECT_FALSE(QFileInfo::exists(user_tesseract_exe())); // nothing extracted, nothing to start
    // The refused download stays on disk, whereas a successful install removes the archive.
    EXPECT_TRUE(QFileInfo::exists(user_tesseract_dir() + "/tesseract-bundle.zip"));
    server().put("/bundle.zip", bundle_bytes());
}
