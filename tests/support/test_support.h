#pragma once
// Helpers shared by all test executables.

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velarion::testing {

// The shared folder with the reference fixtures (../shared beside the checkout, or $VELARION_SHARED_DIR).
QString shared_dir();
// shared_dir() + "/fixtures", or an empty string when the folder is absent.
QString fixtures_dir();
// The application folder of the build tree (the executable with locales/ and resources/ beside it).
QString app_dir();
// fixtures_dir() + "/spacy/pipelines/" + name.
QString fixture_pipeline(const QString& name);
// The JSON objects of a JSON Lines file, one a line, blank lines skipped; none when the file cannot be read.
std::vector<QJsonObject> read_json_lines(const QString& path);
// The reference's cases of a fixture pipeline: the lines of fixture_pipeline(name) + ".cases.jsonl".
std::vector<QJsonObject> fixture_pipeline_cases(const QString& name);
// The UTF-16 index in `text` of its code point number `code_points` (the reference counts code points).
qsizetype utf16_offset(const QString& text, qsizetype code_points);
// The name of a case in a parameterized test list: its position, then the ASCII letters and digits of its
// texts with every other character as "_". Stable from run to run, and a valid test name.
std::string case_name(std::size_t index, std::initializer_list<std::u16string_view> texts);
// Copies the folder `from` with everything below it to `to` (created). Returns false when a file could not
// be copied.
bool copy_tree(const QString& from, const QString& to);
// Where the catalogue's large Italian pipeline is unpacked for the user (the sandbox's model folder, as the
// setup installs "it_core_news_lg").
QString italian_lg_model_dir();
// Copies the fixture pipeline `name` to italian_lg_model_dir(), so that detection loads it as the installed
// Italian pipeline. Returns false when a file could not be copied.
bool install_fixture_as_italian_lg(const QString& name);
// The per-process sandbox that stands in for the user's home: XDG config, data and cache folders live here.
QString sandbox_dir();
// Points the home, the XDG folders and VELARION_TEST_SANDBOX at `root` (a fresh private folder), keeps model
// downloads off the real hub and picks the offscreen platform unless one is set. Every test entry calls it
// before the application object exists.
void enter_sandbox(const QString& root);

// The message of the exception `f` throws, or "no failure" when it returns.
std::string failure_of(const std::function<void()>& f);

// For its lifetime the application folder is a new empty temporary folder of its own.
class ScopedApplicationDir {
public:
    ScopedApplicationDir();
    ~ScopedApplicationDir();
    ScopedApplicationDir(const ScopedApplicationDir&) = delete;
    ScopedApplicationDir& operator=(const ScopedApplicationDir&) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString old_;
};

} // namespace velarion::testing

// Skips the current test with a reason when the reference fixtures are not available.
#define VELARION_REQUIRE_FIXTURES()                                                                          \
    do {                                                                                                     \
        if (::velarion::testing::fixtures_dir().isEmpty())                                                   \
            GTEST_SKIP() << "reference fixtures not found (../shared/fixtures or $VELARION_SHARED_DIR)";     \
    } while (0)
