/*
 * Checks how a session is stored on disk, as JSON encrypted into a Fernet token, and how the
 * user's key file comes about. The fixture gives each test a folder and a key of its own, and can
 * encrypt handwritten JSON, so that loading also meets contents that saving does not write. The
 * SessionKey tests work on the one folder named by session_data_dir() instead, so each begins by
 * putting that folder or its key file into a known state.
 */
#include "core/session.h"
#include "core/utils/fernet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace velarion {
namespace {

QByteArray read_file(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Drops the file type bits and keeps the nine permission bits, so the result can be compared with
// 0600.
unsigned mode_of(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 0777;
}

class SessionFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QByteArray key = fernet::Fernet::generate_key();
    QString path(const QString& name = "session-1.velsession") const { return dir.filePath(name); }

    // A session file whose plaintext is `json`, encrypted with the test's key.
    QString file_with_plaintext(const QByteArray& json) {
        // Each call overwrites the same file, so one plaintext has to be loaded before the next is
        // made.
        const QString p = path("crafted.velsession");
        write_file(p, fernet::Fernet(key).encrypt(json));
        return p;
    }
};

TEST_F(SessionFile, SavedSessionLoadsBackTheSame) {
    Session s("C0FFEE42");
    // The microseconds, accents, quotes, line break and backslash would show a lost fraction or a
    // broken escape. Anna's alias is stored as "Luca Bianchi (2)" and must come back without a
    // further suffix.
    s.created_at = pytime::DateTime{pytime::Date{2024, 5, 1}, 10, 15, 30, 123456};
    s.register_alias("PERSON", "Niccolò Rossi", "Luca Bianchi");
    s.register_alias("LOCATION", "Forlì", "Città \"X\"");
    s.register_alias("PERSON", "Anna", "Luca Bianchi");
    s.register_alias("NOTE", "riga\nnuova\\", "");
    s.save_encrypted(path(), key);
    const Session loaded = Session::load_encrypted(path(), key);
    EXPECT_EQ(loaded.id, s.id);
    EXPECT_EQ(loaded.created_at, s.created_at);
    EXPECT_EQ(loaded.iter_mappings(), s.iter_mappings());
    EXPECT_EQ(loaded.aliases_by_length_desc(), s.aliases_by_length_desc());
}

TEST_F(SessionFile, FileIsOneTokenOfTheOneLineJson) {
    Session s("ABCD1234");
    // With no microseconds the time is written without a fraction, as the expected text below
    // shows.
    s.created_at = pytime::DateTime{pytime::Date{2024, 5, 1}, 10, 15, 30, 0};
    s.register_alias("PERSON", "Niccolò", "Luca \"L\"");
    s.save_encrypted(path(), key);
    const QByteArray token = read_file(path());
    EXPECT_FALSE(token.endsWith('\n'));
    EXPECT_EQ(QString::fromUtf8(fernet::Fernet(key).decrypt(token)),
              "{\"id\": \"ABCD1234\", \"created_at\": \"2024-05-01T10:15:30\", \"mappings\": "
              "[{\"entity_type\": \"PERSON\", \"original\": \"Niccolò\", \"alias\": \"Luca \\\"L\\\"\"}]}");
}

TEST_F(SessionFile, EmptySessionSavesAnEmptyArray) {
    Session s("ABCD1234");
    s.created_at = pytime::DateTime{pytime::Date{2024, 5, 1}, 10, 15, 30, 0};
    s.save_encrypted(path(), key);
    EXPECT_TRUE(fernet::Fernet(key).decrypt(read_file(path())).endsWith("\"mappings\": []}"));
    EXPECT_EQ(Session::load_encrypted(path(), key).mapping_count(), 0);
}

TEST_F(SessionFile, LoadReadsTheStoredShapeTolerantlyWhereTheFormatAllows) {
    const Session no_rows = Session::load_encrypted(
        file_with_plaintext(R"({"id": "ABCD1234", "created_at": "2024-05-01T10:15:30"})"), key);
    EXPECT_EQ(no_rows.id, "ABCD1234");
    EXPECT_EQ(no_rows.mapping_count(), 0);

    const Session new_id = Session::load_encrypted(
        file_with_plaintext(R"({"id": "", "created_at": "2024-05-01T10:15:30"})"), key);
    EXPECT_EQ(new_id.id.size(), 8);

    // Rows follow the rules of registration as they are read: the second a is dropped, while b and
    // c get suffixes for the shared alias. Members the format does not know, here extra and note,
    // are ignored.
    const Session shared = Session::load_encrypted(
        file_with_plaintext(R"({"id": "A", "created_at": "2024-05-01T10:15:30", "extra": 1, "mappings": [
            {"entity_type": "PERSON", "original": "a", "alias": "X", "note": 1},
            {"entity_type": "PERSON", "original": "a", "alias": "Y"},
            {"entity_type": "PERSON", "original": "b", "alias": "X"},
            {"entity_type": "PERSON", "original": "c", "alias": "X"}]})"),
        key);
    EXPECT_EQ(shared.iter_mappings(),
              (std::vector<MappingTriple>{
                  {"PERSON", "a", "X"}, {"PERSON", "b", "X (2)"}, {"PERSON", "c", "X (3)"}}));
}

TEST_F(SessionFile, MalformedPlaintextsFailWithTheirKinds) {
    // Returns the message of the exception, which is the missing member's name in single quotes.
    // One comparison then proves both that loading failed and which member it missed.
    const auto member_error = [&](const QByteArray& json) {
        try {
            Session::load_encrypted(file_with_plaintext(json), key);
        } catch (const std::out_of_range& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(member_error(R"({"created_at": "2024-05-01T10:15:30"})"), "'id'");
    EXPECT_EQ(member_error(R"({"id": "A"})"), "'created_at'");
    EXPECT_EQ(member_error(R"({"id": "A", "created_at": "2024-05-01T10:15:30",
                               "mappings": [{"entity_type": "PERSON", "original": "a"}]})"),
              "'alias'");
    // A bad date, text that is not JSON and bytes that are not UTF-8 are all invalid arguments.
    // Valid JSON with a value of the wrong type is a JsonShapeError instead.
    EXPECT_THROW(Session::load_encrypted(file_with_plaintext(R"({"id": "A", "created_at": "ieri"})"), key),
                 std::invalid_argument);
    EXPECT_THROW(Session::load_encrypted(file_with_plaintext("not json"), key), std::invalid_argument);
    EXPECT_THROW(Session::load_encrypted(file_with_plaintext("\xff\xfe"), key), std::invalid_argument);
    EXPECT_THROW(Session::load_encrypted(
                     file_with_plaintext(R"({"id": 5, "created_at": "2024-05-01T10:15:30"})"), key),
                 JsonShapeError);
    EXPECT_THROW(
        Session::load_encrypted(
            file_with_plaintext(R"({"id": "A", "created_at": "2024-05-01T10:15:30", "mappings": 3})"), key),
        JsonShapeError);
}

TEST_F(SessionFile, WrongKeyOrTamperedFileFailsWithInvalidToken) {
    Session s;
    s.register_alias("PERSON", "Mario", "Luca");
    s.save_encrypted(path(), key);
    EXPECT_THROW(Session::load_encrypted(path(), fernet::Fernet::generate_key()), fernet::InvalidToken);

    QByteArray token = read_file(path());
    const QByteArray original_token = token;
    // Swaps one character for another Base64 letter, so the token still decodes and its signature
    // is what no longer matches. Choosing B when the character is already A makes sure that
    // something changes.
    token[token.size() / 2] = token[token.size() / 2] == 'A' ? 'B' : 'A';
    write_file(path("tampered.velsession"), token);
    EXPECT_THROW(Session::load_encrypted(path("tampered.velsession"), key), fernet::InvalidToken);
    write_file(path("plain.velsession"), "{\"id\": \"A\"}");
    EXPECT_THROW(Session::load_encrypted(path("plain.velsession"), key), fernet::InvalidToken);
    EXPECT_EQ(read_file(path()), original_token); // a failed load touches no file
}

TEST_F(SessionFile, MalformedKeyFailsBeforeTheFileIsTouched) {
    write_file(path(), "previous content");
    Session s;
    s.register_alias("PERSON", "Mario", "Luca");
    // A Fernet key is 32 bytes, written as 44 characters. The first 40 are still valid Base64 but
    // give only 30 bytes. The key has to be checked before the file is opened for writing, or the
    // old content would be lost.
    for (const QByteArray& bad : {QByteArray(), QByteArray("edited"), key.left(40)}) {
        EXPECT_THROW(s.save_encrypted(path(), bad), fernet::InvalidKey);
        EXPECT_THROW(Session::load_encrypted(path(), bad), fernet::InvalidKey);
    }
    EXPECT_EQ(read_file(path()), "previous content");
}

TEST_F(SessionFile, SaveReplacesTheFileWholeForTheUserAloneAndLeavesNoTemporaryFile) {
    // The old file is far longer than the new token and readable by others, so leftover bytes or
    // inherited permissions would both show.
    write_file(path(), QByteArray(10000, 'x'));
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    Session s;
    s.register_alias("PERSON", "Mario", "Luca");
    s.save_encrypted(path(), key);
    EXPECT_EQ(Session::load_encrypted(path(), key).iter_mappings(), s.iter_mappings());
    EXPECT_EQ(mode_of(path()), 0600u);
    // Hidden files are listed as well, so a temporary file whose name starts with a dot would be
    // noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"session-1.velsession"});
}

TEST_F(SessionFile, SaveIntoAMissingFolderFailsAndLoadOfAMissingFileNamesIt) {
    Session s;
    EXPECT_THROW(s.save_encrypted(dir.filePath("no/such/folder/x.velsession"), key), FileAccessError);
    try {
        Session::load_encrypted(path("missing.velsession"), key);
        FAIL();
    } catch (const FileAccessError& e) {
        EXPECT_EQ(e.error_number, ENOENT);
        EXPECT_NE(std::string(e.what()).find("missing.velsession"), std::string::npos);
    }
}

TEST(SessionKey, MadeOnceForTheUserAloneAndReadAfresh) {
    QDir(session_data_dir()).removeRecursively();
    const QByteArray key = get_or_create_session_key();
    const QString file = session_data_dir() + "/session.key";
    EXPECT_EQ(key.size(), 44);
    EXPECT_TRUE(key.endsWith('='));
    EXPECT_NO_THROW(fernet::Fernet{key});
    EXPECT_EQ(read_file(file), key);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(get_or_create_session_key(), key);
    EXPECT_TRUE(session_data_dir().endsWith("/Velarion/Velarion"));
    EXPECT_TRUE(QDir(session_data_dir()).entryList(QDir::Files | QDir::Hidden) == QStringList{"session.key"});
}

TEST(SessionKey, AnExistingKeyFileIsNeverReplaced) {
    QDir().mkpath(session_data_dir());
    const QString file = session_data_dir() + "/session.key";
    // An existing file is returned as it stands, even when its text is no key. The error comes
    // only when the text is used to encrypt, and the file is still left alone.
    write_file(file, "edited by hand");
    EXPECT_EQ(get_or_create_session_key(), "edited by hand");
    Session s;
    EXPECT_THROW(
        s.save_encrypted(QDir::temp().filePath("velarion-unused.velsession"), get_or_create_session_key()),
        fernet::InvalidKey);
    EXPECT_EQ(read_file(file), "edited by hand");
    QFile::remove(file);
}

TEST(SessionKey, SimultaneousFirstRunsAgreeOnOneKey) {
    for (int round = 0; round < 5; ++round) {
        QDir(session_data_dir()).removeRecursively();
        constexpr int kRuns = 8;
        // The barrier releases all eight threads together, so that their first calls overlap. The
        // folder is removed in each round, giving them five chances to race for the creation of
        // the file.
        std::barrier start(kRuns);
        std::vector<QByteArray> keys(kRuns);
        std::vector<std::thread> runs;
        for (int i = 0; i < kRuns; ++i)
            runs.emplace_back([&, i] {
                start.arrive_and_wait();
                // Each thread writes only its own slot of a vector sized beforehand, so no lock is
                // needed. The slots are read after the joins.
                keys[i] = get_or_create_session_key();
            });
        for (auto& t : runs)
            t.join();
        for (const QByteArray& k : keys)
            EXPECT_EQ(k, keys.front());
        EXPECT_EQ(read_file(session_data_dir() + "/session.key"), keys.front());
    }
}

TEST(SessionKey, KeyFromAnotherRunCannotOpenOldFiles) {
    QDir(session_data_dir()).removeRecursively();
    QTemporaryDir dir;
    Session s;
    s.register_alias("PERSON", "Mario", "Luca");
    s.save_encrypted(dir.filePath("s.velsession"), get_or_create_session_key());
    EXPECT_EQ(
        Session::load_encrypted(dir.filePath("s.velsession"), get_or_create_session_key()).mapping_count(),
        1);
    // With the key file gone the next call makes a different key, and the file saved under the old
    // one no longer passes the signature check.
    QDir(session_data_dir()).removeRecursively();
    EXPECT_THROW(Session::load_encrypted(dir.filePath("s.velsession"), get_or_create_session_key()),
                 fernet::InvalidToken);
}

} // namespace
} // namespace velarion
