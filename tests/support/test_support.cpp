/*
 * Gives the test executables their folders, fixture data and private home. The folder helpers
 * build on one another, from the shared folder to a fixture pipeline, which can then be read as
 * cases or copied into the place of an installed model. The process environment is the state they
 * share: enter_sandbox() writes the variables that sandbox_dir() and Qt's standard paths read
 * later, so it has to run before per-user paths are used.
 */
#include "test_support.h"

#include "core/utils/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cctype>

namespace velarion::testing {

QString shared_dir() {
    const QByteArray env = qgetenv("VELARION_SHARED_DIR");
    return QDir::cleanPath(env.isEmpty() ? QString::fromUtf8(VELARION_DEFAULT_SHARED_DIR)
                                         : QString::fromUtf8(env));
}

QString fixtures_dir() {
    const QString dir = shared_dir() + "/fixtures";
    // A plain file of that name counts as absent too. The empty result is what
    // VELARION_REQUIRE_FIXTURES() tests for.
    return QFileInfo(dir).isDir() ? dir : QString();
}

QString app_dir() {
    const QByteArray env = qgetenv("VELARION_APP_DIR");
    return QDir::cleanPath(env.isEmpty() ? QString::fromUtf8(VELARION_DEFAULT_APP_DIR)
                                         : QString::fromUtf8(env));
}

QString fixture_pipeline(const QString& name) {
    return fixtures_dir() + "/spacy/pipelines/" + name;
}

std::vector<QJsonObject> read_json_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<QJsonObject> objects;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            objects.push_back(QJsonDocument::fromJson(line).object());
    return objects;
}

std::vector<QJsonObject> fixture_pipeline_cases(const QString& name) {
    return read_json_lines(fixture_pipeline(name) + ".cases.jsonl");
}

qsizetype utf16_offset(const QString& text, qsizetype code_points) {
    qsizetype i = 0;
    // A high surrogate with a unit after it advances by two. In "a", U+1F600, "b", two code points
    // give index 1 + 2 = 3. A count beyond the text stops at its size.
    for (qsizetype cp = 0; cp < code_points && i < text.size(); ++cp)
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    return i;
}

std::string case_name(std::size_t index, std::initializer_list<std::u16string_view> texts) {
    // Pads to two digits, so index 7 gives "07" and 12 stays "12".
    std::string name(index < 10 ? 1 : 0, '0');
    name += std::to_string(index);
    for (const std::u16string_view text : texts) {
        name += '_';
        // Works by UTF-16 unit, so a surrogate pair becomes two underscores. The test for c < 128
        // must come first: the cast alone would turn U+0141 into "A".
        for (const char16_t c : text)
            name += c < 128 && std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(c) : '_';
    }
    return name;
}

bool copy_tree(const QString& from, const QString& to) {
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(path, target)) {
            // QFile::copy() does not overwrite, so a file already at the target ends the copy
            // here, with the earlier copies left in place.
            return false;
        } else {
            // The fixtures may be read-only; the copies are the test's to change.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    return true;
}

QString italian_lg_model_dir() {
    // The location depends on XDG_DATA_HOME and on the organization and application names, so it
    // is right only after all of them are set.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/models/it_core_news_lg/it_core_news_lg-3.7.0");
}

bool install_fixture_as_italian_lg(const QString& name) {
    return copy_tree(fixture_pipeline(name), italian_lg_model_dir());
}

QString sandbox_dir() {
    return QString::fromLocal8Bit(qgetenv("VELARION_TEST_SANDBOX"));
}

void enter_sandbox(const QString& root_dir) {
    const QByteArray root = root_dir.toLocal8Bit();
    qputenv("VELARION_TEST_SANDBOX", root);
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_STATE_HOME", root + "/state");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QDir().mkpath(root_dir + "/runtime");
    // The XDG rules want the runtime folder open to its owner alone, and Qt warns about other
    // permissions.
    QFile::setPermissions(root_dir + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Model downloads by identifier go to the model hub; no test may reach the real one.
    if (qEnvironmentVariableIsEmpty("HF_ENDPOINT"))
        qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

std::string failure_of(const std::function<void()>& f) {
    try {
        // Only exceptions derived from std::exception become text; others pass on to the caller.
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

ScopedApplicationDir::ScopedApplicationDir() : old_(application_dir()) {
    set_application_dir(dir_.path());
}

ScopedApplicationDir::~ScopedApplicationDir() {
    // Runs before the members are destroyed, so the application folder is switched back while the
    // temporary one still exists.
    set_application_dir(old_);
}

} // namespace velarion::testing
