/*
 * Tests the way of a model package from download to lookup, removal and the lists of missing and
 * obsolete models. The archives are built in memory and served by the fixture's FileServer;
 * download_and_install_model fetches them into the user's models folder, and installed_model_path
 * then tells which folder counts as the model. That folder and the settings are shared state, so
 * ModelInstall empties both before each test. The failure tests install a good model first where
 * they need to show that it survives.
 */
#include "component_fixtures.h"

#include "core/language_manager.h"
#include "core/models_manager_extract.h"
#include "core/models_manager_install.h"
#include "test_support.h"

#include <nlp/pipeline.h>

#include <QCryptographicHash>
#include <QSettings>
#include <QTemporaryDir>

using namespace velarion;
using components_test::Member;

using velarion::testing::failure_of;

namespace {

const QString kName = QStringLiteral("it_core_news_sm");

QString models() {
    return user_models_dir();
}
QString package() {
    return QDir(models()).filePath(kName);
}

// The published wheel layout: "<name>/<name>-<version>/..." and "<name>-<version>.dist-info/".
QByteArray wheel_from(const QString& pipeline_dir, const QString& version, std::vector<Member> extra = {}) {
    // The version ends up in the pipeline folder, the dist-info folder and the metadata. For 3.7.0
    // the pipeline files go below "it_core_news_sm/it_core_news_sm-3.7.0/".
    const std::string n = kName.toStdString(), v = version.toStdString();
    std::vector<Member> members = components_test::tree_members(pipeline_dir, n + "/" + n + "-" + v + "/");
    members.push_back({n + "/__init__.py", "# package\n"});
    members.push_back({n + "-" + v + ".dist-info/METADATA", "Name: " + n + "\nVersion: " + v + "\n"});
    for (Member& m : extra)
        members.push_back(std::move(m));
    // The archive takes a detour through a file because write_zip needs a path. The bytes are read
    // back before dir goes out of scope and deletes it.
    QTemporaryDir dir;
    const QString path = dir.filePath("w.whl");
    components_test::write_zip(path, members);
    return components_test::read_all(path);
}

// Builds an archive from exactly the given members, without the package files that wheel_from
// adds, so a test controls each name in it.
QByteArray zip_of(const std::vector<Member>& members) {
    QTemporaryDir dir;
    components_test::write_zip(dir.filePath("a.zip"), members);
    return components_test::read_all(dir.filePath("a.zip"));
}

QString fixture_pipeline() {
    return velarion::testing::fixtures_dir() + QStringLiteral("/spacy/pipelines/it_test_ner_sm");
}

// Neither the archive, its temporary file nor a staging folder stays behind.
void expect_no_leftovers() {
    // Hidden entries are needed in the list, as the staging folders begin with a dot. Only the top
    // level of the models folder is looked at.
    const QStringList entries =
        QDir(models()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& e : entries) {
        EXPECT_FALSE(e.endsWith(".whl") || e.endsWith(".tmp")) << e.toStdString();
        EXPECT_FALSE(e.startsWith(".installing-")) << e.toStdString();
    }
}

class ModelInstall : public ::testing::Test {
protected:
    // Also clears what an aborted run may have left. The settings go too, because stored languages
    // and variants decide which models count as required.
    void SetUp() override {
        QDir(models()).removeRecursively();
        QSettings().clear();
    }
    void TearDown() override { QDir(models()).removeRecursively(); }

    // Name and version are fixed, whatever the archive holds, so a test can serve an older version
    // under the same model. Without a digest the install goes ahead unchecked.
    ModelInfo model(const std::string& path, std::optional<QString> digest = std::nullopt) const {
        return ModelInfo{kName, QStringLiteral("3.7.0"), server.url(path), 13, std::move(digest)};
    }
    // The fixture is built anew for each test, so no served path carries over to the next one.
    components_test::FileServer server;
};

} // namespace

TEST_F(ModelInstall, PublishedWheelIsFoundAndLoads) {
    VELARION_REQUIRE_FIXTURES();
    server.put("/sm.whl", wheel_from(fixture_pipeline(), "3.7.0"));
    std::int64_t last_done = 0, calls = 0;
    const QString returned =
        download_and_install_model(model("/sm.whl"), [&](std::int64_t done, std::int64_t) {
            last_done = done;
            ++calls;
        });
    // The install returns the package folder, while the lookup goes one level deeper, to the
    // versioned folder that holds the pipeline.
    EXPECT_EQ(returned, package());
    EXPECT_GT(calls, 0);
    EXPECT_GT(last_done, 0);
    const auto path = installed_model_path(model("/sm.whl"));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, package() + "/it_core_news_sm-3.7.0");
    EXPECT_TRUE(QFileInfo::exists(models() + "/it_core_news_sm-3.7.0.dist-info/METADATA"));
    expect_no_leftovers();

    // Loading from the path the lookup returned shows that the files arrived whole and in the
    // right place.
    const auto pipeline = nlp::Pipeline::load(*path);
    ASSERT_TRUE(pipeline);
    EXPECT_EQ(pipeline->lang(), "it");
    EXPECT_TRUE(pipeline->has_ner());
    EXPECT_FALSE(pipeline->tokenize("Mario Rossi abita a Roma.").tokens.empty());
}

TEST_F(ModelInstall, SecondInstallReplacesThePackageWhole) {
    server.put("/old.whl", zip_of({{"it_core_news_sm/it_core_news_sm-3.6.0/config.cfg", "[nlp]\n"},
                                   {"it_core_news_sm/stale.txt", "old"},
                                   {"other_top_level/keep.txt", "x"}}));
    download_and_install_model(model("/old.whl"));
    // The model asks for 3.7.0 but only 3.6.0 is there: the lookup accepts another version of the
    // same package.
    ASSERT_EQ(installed_model_path(model("/old.whl")), package() + "/it_core_news_sm-3.6.0");

    server.put("/new.whl", zip_of({{"it_core_news_sm/it_core_news_sm-3.7.0/config.cfg", "[nlp]\nnew\n"}}));
    download_and_install_model(model("/new.whl"));
    EXPECT_EQ(installed_model_path(model("/new.whl")), package() + "/it_core_news_sm-3.7.0");
    // The package folder is replaced, not merged: neither the old version's folder nor a loose
    // file in it may remain.
    EXPECT_FALSE(QFileInfo::exists(package() + "/it_core_news_sm-3.6.0"));
    EXPECT_FALSE(QFileInfo::exists(package() + "/stale.txt"));
    // Entries the new archive does not bring stay where they are.
    EXPECT_TRUE(QFileInfo::exists(models() + "/other_top_level/keep.txt"));
    expect_no_leftovers();
}

TEST_F(ModelInstall, NotAZipKeepsThePreviousModel) {
    server.put("/good.whl", zip_of({{"it_core_news_sm/it_core_news_sm-3.7.0/config.cfg", "[nlp]\n"}}));
    download_and_install_model(model("/good.whl"));
    // An HTML page delivered with success passes the download and fails only when it is opened as
    // an archive.
    server.put("/page.whl", "<html><body>Not Found</body></html>");
    bool nested = false;
    std::string message;
    try {
        download_and_install_model(model("/page.whl"));
    } catch (const std::runtime_error& e) {
        message = e.what();
        try {
            // Does nothing when no inner exception is attached, so nested stays false and the
            // check below fails.
            std::rethrow_if_nested(e);
        } catch (const ZipReadError&) {
            nested = true;
        }
    }
    EXPECT_EQ(message,
              "Il file scaricato per 'it_core_news_sm' non è un archivio ZIP valido. Potrebbe essere "
              "corrotto o l'URL errato.");
    EXPECT_TRUE(nested);
    // The previous package must still be found, so it may not be removed before the new archive
    // has been read.
    EXPECT_EQ(installed_model_path(model("/good.whl")), package() + "/it_core_news_sm-3.7.0");
    expect_no_leftovers();
}

TEST_F(ModelInstall, DigestIsCheckedBeforeAnythingChanges) {
    const QByteArray body = zip_of({{"it_core_news_sm/config.cfg", "[nlp]\n"}});
    server.put("/d.whl", body);
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    const std::string wrong =
        failure_of([&] { download_and_install_model(model("/d.whl", QString(64, '0'))); });
    EXPECT_EQ(wrong.rfind("Checksum SHA-256 non valido per it_core_news_sm.whl.\n  Atteso:  ", 0), 0u)
        << wrong;
    EXPECT_FALSE(is_model_installed(model("/d.whl")));
    // After a wrong digest the archive stays under its final name. The next install has to cope
    // with that file and remove it in the end.
    EXPECT_TRUE(QFileInfo::exists(models() + "/it_core_news_sm.whl")); // left for inspection

    // The digest is accepted in upper case. Here config.cfg lies directly in the package folder,
    // so the lookup returns that folder and no versioned one.
    EXPECT_EQ(download_and_install_model(model("/d.whl", digest.toUpper())), package());
    EXPECT_EQ(installed_model_path(model("/d.whl")), package());
    expect_no_leftovers();
}

TEST_F(ModelInstall, FailedDownloadLeavesTheStoreAsItWas) {
    server.put("/good.whl", zip_of({{"it_core_news_sm/config.cfg", "[nlp]\n"}}));
    download_and_install_model(model("/good.whl"));
    // Set before the call, so the second install ends during its download step and the installed
    // model must still be found.
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(failure_of([&] { download_and_install_model(model("/good.whl"), {}, &cancel); }),
              "Download annullato dall'utente");
    EXPECT_TRUE(is_model_installed(model("/good.whl")));
    expect_no_leftovers();
}

TEST_F(ModelInstall, EscapingMembersStayInsideTheModelsFolder) {
    QTemporaryDir outside;
    const std::string out = outside.path().toStdString();
    // Where "../escaped.txt" would land if its first step were followed: beside the models folder.
    const QString sibling = QFileInfo(models()).absolutePath() + "/escaped.txt";
    // The order matters for the link: its entry comes before link/through.txt, so a link that was
    // really created would carry that file into the outside folder. Instead, link must become an
    // ordinary folder.
    server.put("/evil.whl", zip_of({{out + "/absolute.txt", "a"},
                                    {"../escaped.txt", "b"},
                                    {"it_core_news_sm/../../escaped.txt", "c"},
                                    {"C:\\windows\\drive.txt", "d"},
                                    {"it_core_news_sm/link", out, Member::Symlink},
                                    {"it_core_news_sm/link/through.txt", "e"},
                                    {"it_core_news_sm/it_core_news_sm-3.7.0/config.cfg", "[nlp]\n"}}));
    download_and_install_model(model("/evil.whl"));
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(sibling));
    EXPECT_FALSE(QFileInfo(package() + "/link").isSymLink());
    // What the names held once their escaping steps are dropped.
    EXPECT_EQ(components_test::read_all(models() + outside.path() + "/absolute.txt"), "a");
    EXPECT_EQ(components_test::read_all(models() + "/escaped.txt"), "b");
    // The steps up are dropped, not resolved: "it_core_news_sm/../../escaped.txt" becomes
    // "it_core_news_sm/escaped.txt" and stays in the package.
    EXPECT_EQ(components_test::read_all(package() + "/escaped.txt"), "c");
    EXPECT_EQ(components_test::read_all(models() + "/windows/drive.txt"), "d");
    EXPECT_EQ(components_test::read_all(package() + "/link/through.txt"), "e");
    EXPECT_TRUE(is_model_installed(model("/evil.whl")));
}

TEST(ConfinedMemberName, DropsEveryEscapingStep) {
    // Both slashes separate, and drive letters, empty parts, "." and ".." fall away. A ".." does
    // not cancel the part before it: "a/../../b" gives "a/b", not "b". A name made only of such
    // parts ends up empty.
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/c.txt", "a/b/c.txt"},
        {"/etc/passwd", "etc/passwd"},
        {"../../x", "x"},
        {"a/../../b", "a/b"},
        {"./a/./b", "a/b"},
        {"C:\\Windows\\x.dll", "Windows/x.dll"},
        {"c:/x", "x"},
        {"\\\\server\\share\\f", "server/share/f"},
        {"..", ""},
        {"/", ""},
        {"a//b/", "a/b"},
    };
    for (const auto& [in, expected] : cases)
        EXPECT_EQ(confined_member_name(QString::fromUtf8(in)), QString::fromUtf8(expected)) << in;
}

TEST_F(ModelInstall, RemoveModel) {
    server.put("/r.whl", zip_of({{"it_core_news_sm/config.cfg", "[nlp]\n"},
                                 {"it_core_news_sm-3.7.0.dist-info/RECORD", ""}}));
    download_and_install_model(model("/r.whl"));
    // Only the package folder goes; the dist-info folder beside it stays. A second call finds
    // nothing and returns false.
    EXPECT_TRUE(remove_model(kName));
    EXPECT_FALSE(is_model_installed(model("/r.whl")));
    EXPECT_TRUE(QFileInfo::exists(models() + "/it_core_news_sm-3.7.0.dist-info/RECORD"));
    EXPECT_FALSE(remove_model(kName));
    // A name that contains a path is refused, and the models folder itself must survive the call.
    EXPECT_FALSE(remove_model("../models"));
    EXPECT_FALSE(remove_model(""));
    EXPECT_TRUE(QFileInfo(models()).isDir());
}

namespace {
// Creates the least the lookup accepts: a versioned folder with an empty config.cfg. The version
// is 3.7.0 for each name.
void install_folder(const QString& name) {
    QDir().mkpath(QDir(models()).filePath(name + "/" + name + "-3.7.0"));
    QFile f(QDir(models()).filePath(name + "/" + name + "-3.7.0/config.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
// Keeps the order of the list, so the comparisons below also check the order of the result.
QStringList names(const QList<ModelInfo>& list) {
    QStringList out;
    for (const ModelInfo& m : list)
        out << m.name;
    return out;
}
} // namespace

TEST_F(ModelInstall, ObsoleteModelsFollowTheVariantChoice) {
    // English has no stored variant and needs its default, en_core_web_lg. That one is not
    // installed yet, so en_core_web_md is not reported in any of the four cases.
    QSettings().setValue("languages/working", QStringList{"it", "en"});
    install_folder("it_core_news_lg");
    install_folder("it_core_news_sm");
    install_folder("en_core_web_md");
    const struct {
        const char* it_variant;
        QStringList expected;
    } cases[] = {
        {"lg", {"it_core_news_sm"}},
        {"sm", {"it_core_news_lg"}},
        {"trf", {"it_core_news_sm"}}, // the transformer variant uses the large package
        {"md", {}},                   // nothing is obsolete while the chosen model is missing
    };
    for (const auto& c : cases) {
        set_selected_variant("it", c.it_variant);
        EXPECT_EQ(names(get_obsolete_installed_models()), c.expected) << c.it_variant;
    }
    // The loop ended with "md", so the choice is set again. Once the large English package is
    // installed, the medium one becomes obsolete as well.
    set_selected_variant("it", "sm");
    install_folder("en_core_web_lg");
    EXPECT_EQ(names(get_obsolete_installed_models()), (QStringList{"it_core_news_lg", "en_core_web_md"}));
}

TEST_F(ModelInstall, MissingModelsAreTheRequiredOnesNotInstalled) {
    QSettings().setValue("languages/working", QStringList{"it", "en"});
    set_selected_variant("it", "sm");
    install_folder("it_core_news_sm");
    const QList<ModelInfo> missing = missing_models();
    // Italian is covered by the small package, so only the default English model is left.
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing[0].name, "en_core_web_lg");
    // The required version is 3.7.1, but install_folder creates a 3.7.0 folder. The model still
    // counts as installed, because the version need not match.
    EXPECT_EQ(missing[0].version, "3.7.1");
    EXPECT_EQ(missing[0].size_mb, 580);
    install_folder("en_core_web_lg"); // the catalogue's version: the lookup finds it all the same
    EXPECT_TRUE(missing_models().isEmpty());
}

TEST_F(ModelInstall, SystemWidePipelineWinsAndIsNeverObsolete) {
    // A name of its own: the application folder is shared with the other test processes.
    const ModelInfo system_model{"xx_system_only_sm", "3.7.0", "", 1, std::nullopt};
    const QString system = QDir(system_models_dir()).filePath(system_model.name);
    EXPECT_EQ(system_models_dir(), QDir::cleanPath(QDir(_exe_dir()).filePath("../share/velarion/models")));
    install_folder(system_model.name);
    // As long as the system folder has no such package, the user's copy is found, down to its
    // versioned folder.
    EXPECT_EQ(installed_model_path(system_model),
              QDir(models()).filePath("xx_system_only_sm/xx_system_only_sm-3.7.0"));
    ASSERT_TRUE(QDir().mkpath(system + "/xx_system_only_sm-3.7.0"));
    // Now both copies exist and the system one wins. The result is its package folder, although a
    // versioned folder lies inside: the system copy is not searched further.
    EXPECT_EQ(installed_model_path(system_model), system);
    // The fixture empties only the user's models folder, so this shared one has to be tidied here.
    QDir(system).removeRecursively();
    EXPECT_FALSE(remove_model("../../share"));
}
