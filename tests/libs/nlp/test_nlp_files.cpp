// The readers of a pipeline's files: JSON objects whose labels keep the order the file writes them in, and
// whole files with their size bound.

#include "nlp/pipeline.h"
#include "src/files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(NlpFiles, OrderedKeysFollowTheFile) {
    const struct {
        const char* json;
        const char* member;
        QStringList keys;
    } cases[] = {
        // The file's order, not the sorted one.
        {R"({"labels_morph": {"b": "x", "a": "y", "c": "z"}})", "labels_morph", {"b", "a", "c"}},
        // Values of every kind are skipped whole, strings with braces, quotes and escapes among them.
        {R"({"x": {"}": 1}, "labels": {"z": [1, {"a": "}"}], "é\"q": "\"}", "\u00e8": null, "n": -1.5e3}})",
         "labels",
         {"z", QStringLiteral("é\"q"), QStringLiteral("è"), "n"}},
        // A key written twice counts once, where it first appears.
        {R"({"labels": {"b": 1, "a": 2, "b": 3}})", "labels", {"b", "a"}},
        // Only the member asked for, at the top level.
        {R"({"inner": {"labels": {"q": 1}}, "labels": {"p": 1}})", "labels", {"p"}},
        {R"({"labels": {}})", "labels", {}},
        {R"({"labels": [1, 2]})", "labels", {}},
        {R"({"other": {"a": 1}})", "labels", {}},
        {R"({"labels": {"a": 1)", "labels", {}},
        {R"([{"labels": {"a": 1}}])", "labels", {}},
        {"", "labels", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nlp::ordered_keys(QByteArray(c.json), QString::fromLatin1(c.member)), c.keys) << c.json;
}

TEST(NlpFiles, ReadFileNamesWhatIsWrong) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cfg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"a\": 1}");
    f.close();
    EXPECT_EQ(nlp::read_file(path), QByteArray("{\"a\": 1}"));
    EXPECT_EQ(nlp::read_file(path, true, 8), QByteArray("{\"a\": 1}"));
    EXPECT_EQ(nlp::read_json_object(path).value("a").toInt(), 1);
    const auto message = [](auto&& read) {
        try {
            read();
        } catch (const nlp::LoadError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_NE(message([&] { nlp::read_file(path, true, 7); }).find("is too large"), std::string::npos);
    const QString absent = dir.filePath(QStringLiteral("absent"));
    EXPECT_NE(message([&] { nlp::read_file(absent); }).find("absent is missing"), std::string::npos);
    EXPECT_TRUE(nlp::read_file(absent, false).isEmpty());
    EXPECT_TRUE(nlp::read_json_object(absent, false).isEmpty());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[1, 2]");
    f.close();
    EXPECT_NE(message([&] { nlp::read_json_object(path); }).find("is not a JSON object"), std::string::npos);
}
