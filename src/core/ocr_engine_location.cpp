/*
 * Finds the OCR engine and its language data by trying places in a fixed order and returning the
 * first that passes a check on disk, and can also run a program to see whether its version is
 * usable. Engine and data are searched independently, so they may come from different places. The
 * version check starts the program in the environment that ocr_engine_environment() builds and
 * passes its output to version_output_is_supported(). Settings, variables and folders are read
 * afresh on each call, so a change takes effect at the next one.
 */
#include "core/ocr_engine_location.h"

#include "core/ocr_components_manager.h"
#include "core/settings_store.h"
#include "core/utils/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <optional>

namespace velarion {

namespace {

const QString kEngineFolder = QStringLiteral("tesseract");
const QString kEngineFileName = QStringLiteral("tesseract");
const QString kDataFolder = QStringLiteral("tessdata");
// Where Debian's language packs (tesseract-ocr-ita, ...) put their data.
const QString kSystemDataFolder = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
// An engine answers its version query at once; a program that takes longer is not one we can use.
constexpr int kVersionQueryLimitMs = 10 * 1000;

QString setting_text(const QString& key) {
    // A default-constructed QSettings uses the application's organization and application names,
    // so these must be set before the first lookup. A missing key gives an empty string, which the
    // path checks reject.
    QSettings settings;
    return settings.value(key, QString()).toString();
}

// Only a file that can be run is an engine: a folder or a plain file named in a setting would only fail
// later, when a recognition starts it.
bool is_executable_file(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

bool is_folder(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool holds_traineddata(const QString& folder) {
    // Only entry names are matched, hidden ones included; the contents of the files are not
    // examined.
    return !QDir(folder)
                .entryList({QStringLiteral("*.traineddata")}, QDir::AllEntries | QDir::Hidden)
                .isEmpty();
}

std::optional<QString> bundled_tesseract() {
    const QString path = QDir(application_dir()).filePath(kEngineFolder + QLatin1Char('/') + kEngineFileName);
    if (is_executable_file(path))
        return path;
    return std::nullopt;
}

std::optional<QString> bundled_tessdata() {
    const QString path = QDir(application_dir()).filePath(kEngineFolder + QLatin1Char('/') + kDataFolder);
    if (is_folder(path))
        return path;
    return std::nullopt;
}

// The engine installed for the whole system: the program on the search path.
std::optional<QString> system_tesseract() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    // findExecutable() returns an empty string when it finds nothing, and is_executable_file()
    // turns that down.
    if (is_executable_file(found))
        return found;
    return std::nullopt;
}

std::optional<QString> system_tessdata() {
    // The system data is tied to an engine on the search path: without one, even an existing
    // kSystemDataFolder is ignored. For /usr/bin/tesseract the folder /usr/bin/tessdata is tried
    // first, then the fixed one.
    const auto engine = system_tesseract();
    if (!engine)
        return std::nullopt;
    const QString beside = QDir(QFileInfo(*engine).absolutePath()).filePath(kDataFolder);
    if (is_folder(beside))
        return beside;
    if (is_folder(kSystemDataFolder))
        return kSystemDataFolder;
    return std::nullopt;
}

QString environment_text(const char* name) {
    // An unset variable and an empty one both give an empty string, which the callers' checks
    // skip.
    return QString::fromLocal8Bit(qgetenv(name));
}

} // namespace

QString resolve_tesseract_cmd() {
    const QString configured = setting_text(settings_keys::TESSERACT_CMD);
    if (is_executable_file(configured))
        return configured;
    const QString per_user = user_tesseract_exe();
    if (is_executable_file(per_user))
        return per_user;
    if (const auto bundled = bundled_tesseract())
        return *bundled;
    const QString from_environment = environment_text("TESSERACT_CMD");
    if (is_executable_file(from_environment))
        return from_environment;
    if (const auto system = system_tesseract())
        return *system;
    return QString();
}

QString resolve_tessdata_dir() {
    const QString configured = setting_text(settings_keys::TESSDATA_DIR);
    // A configured folder wins even when it holds no language file; only the per-user folder below
    // is tested for content.
    if (is_folder(configured))
        return configured;
    const QString per_user = user_tessdata_dir();
    // user_tessdata_dir() has just created this folder if need be, so its existence proves
    // nothing. With a plain folder test an empty one would hide the bundled, environment and
    // system data below.
    if (holds_traineddata(per_user))
        return per_user;
    if (const auto bundled = bundled_tessdata())
        return *bundled;
    const QString from_environment = environment_text("TESSDATA_PREFIX");
    if (is_folder(from_environment))
        return from_environment;
    if (const auto system = system_tessdata())
        return *system;
    return QString();
}

QProcessEnvironment ocr_engine_environment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    return environment;
}

bool engine_answers_version_query(const QString& program) {
    if (program.contains(QLatin1Char('/')) && !is_executable_file(program))
        return false;
    QProcess query;
    query.setProgram(program);
    query.setArguments({QStringLiteral("--version")});
    // A program that reads its input gets end of file at once instead of waiting for text until
    // the limit runs out.
    query.setStandardInputFile(QProcess::nullDevice());
    // With both channels merged, readAll() below gets the version text whichever channel the
    // program writes it to.
    query.setProcessChannelMode(QProcess::MergedChannels);
    query.setProcessEnvironment(ocr_engine_environment());
    query.start();
    if (!query.waitForStarted(kVersionQueryLimitMs))
        return false;
    if (!query.waitForFinished(kVersionQueryLimitMs)) {
        query.kill();
        // kill() only asks for the end; this wait collects the process before `query` is
        // destroyed.
        query.waitForFinished(-1);
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return false;
    return version_output_is_supported(QString::fromUtf8(query.readAll()));
}

bool version_output_is_supported(const QString& output) {
    // "tesseract 5.3.0" gives "5.3.0", "4.1.1-rc1" gives "4.1.1".
    qsizetype start = 0;
    // Stops at the first character of another kind, normally a digit. Output without one leaves an
    // empty version, which the pattern below rejects.
    while (start < output.size() && (output[start].isLetter() || output[start].isPunct() ||
                                     output[start].isSymbol() || output[start].isSpace()))
        ++start;
    QString version = output.mid(start);
    static const QRegularExpression cut_at(QStringLiteral("[ -]"));
    const qsizetype cut = version.indexOf(cut_at);
    if (cut >= 0)
        version.truncate(cut);
    // The cut knows blanks and hyphens but not line breaks: "5.3.0\n leptonica" is cut to
    // "5.3.0\n", and only trimming makes it match.
    version = version.trimmed();
    // The whole rest must be numbers joined by dots, so "5.x" is refused. Only the first two
    // numbers are captured, because later ones do not affect the decision.
    static const QRegularExpression shape(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.\\d+)*$"));
    const QRegularExpressionMatch m = shape.match(version);
    if (!m.hasMatch())
        return false;
    const int major = m.captured(1).toInt();
    // A missing minor number counts as 0, so "3" is refused and "4" accepted. Minors are compared
    // as numbers: "3.05" gives 5 and passes, "3.04" gives 4 and does not.
    const int minor = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    return major > 3 || (major == 3 && minor >= 5);
}

} // namespace velarion
