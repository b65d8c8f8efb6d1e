// String-store keys: the reference's hashes, reserved symbols, and strings.json.

#include "src/string_store.h"

#include "test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using velarion::testing::fixtures_dir;

// The strings in this file are ordinary ones, so hash_string and string_key must agree on them;
// reserved names, where the two part, are tested below.
TEST(StringKeys, ReproduceTheReferenceHashes) {
    VELARION_REQUIRE_FIXTURES();
    QFile f(fixtures_dir() + QStringLiteral("/spacy/hashes.jsonl"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    int checked = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString text = o["string"].toString();
        // The hashes are stored as decimal strings because a 64-bit value can lose its low digits
        // when JSON numbers are read as doubles.
        const std::uint64_t expected = o["hash"].toString().toULongLong();
        EXPECT_EQ(nlp::hash_string(text), expected) << text.toStdString();
        EXPECT_EQ(nlp::string_key(text), expected) << text.toStdString();
        ++checked;
    }
    // Fails if the file is empty or has shrunk, when the loop would check little or nothing.
    EXPECT_GE(checked, 15);
}

TEST(StringKeys, HashIsMurmurHash64AOfUtf8WithSeedOne) {
    const QByteArray utf8 = QStringLiteral("citt\u00e0").toUtf8();
    EXPECT_EQ(nlp::hash_string(QStringLiteral("citt\u00e0")),
              nlp::murmurhash64a(utf8.data(), utf8.size(), 1));
    EXPECT_NE(nlp::murmurhash64a(utf8.data(), utf8.size(), 2),
              nlp::murmurhash64a(utf8.data(), utf8.size(), 1));
    // Empty text has the fixed key 0, the same id that the empty string has among the symbols.
    EXPECT_EQ(nlp::hash_string(QString()), 0u);
}

// For a reserved name string_key gives the small symbol id in place of the hash, so "ORTH" is 65.
// symbol_id returns an optional, which separates the id 0 of the empty string from "not a symbol".
TEST(StringKeys, ReservedNamesUseTheirSymbolIds) {
    struct Case {
        const char* text;
        std::uint64_t id;
    };
    for (const Case& c :
         {Case{"", 0}, Case{"IS_ALPHA", 1}, Case{"IS_SPACE", 6}, Case{"ORTH", 65}, Case{"NORM", 67},
          Case{"SPACY", 81}, Case{"X", 101}, Case{"PERSON", 380}, Case{"_", 456}}) {
        EXPECT_EQ(nlp::string_key(QString::fromLatin1(c.text)), c.id) << c.text;
        EXPECT_EQ(nlp::symbol_id(QString::fromLatin1(c.text)), std::optional<std::uint64_t>(c.id));
    }
    // Symbols are case-sensitive: the lower-case form is an ordinary string.
    EXPECT_FALSE(nlp::symbol_id(u"person").has_value());
    EXPECT_EQ(nlp::string_key(u"person"), nlp::hash_string(u"person"));
}

TEST(StringStore, ReadsStringsJsonAndFindsKeysBack) {
    const nlp::StringStore store = nlp::StringStore::from_json(R"(["Mario", "citt\u00e0", "PERSON"])");
    EXPECT_EQ(store.find(nlp::hash_string(u"Mario")), std::optional<QString>(QStringLiteral("Mario")));
    EXPECT_EQ(store.find(nlp::hash_string(u"citt\u00e0")),
              std::optional<QString>(QStringLiteral("citt\u00e0")));
    EXPECT_EQ(store.find(380), std::optional<QString>(QStringLiteral("PERSON")));
    EXPECT_TRUE(store.contains(nlp::hash_string(u"Mario")));
    EXPECT_FALSE(store.find(nlp::hash_string(u"Rossi")).has_value());
    // Three strings went in and two are counted: PERSON is a reserved name, found by its symbol id
    // 380, and does not add an entry.
    EXPECT_EQ(store.size(), 2);
}

// The cases are empty input, an object, a list of numbers, a list that is not closed and text that
// is not JSON.
TEST(StringStore, RejectsWhatIsNotAListOfStrings) {
    for (const char* bad : {"", "{}", "[1, 2]", "[\"a\"", "not json"})
        EXPECT_THROW(nlp::StringStore::from_json(bad), nlp::LoadError) << bad;
}

} // namespace
