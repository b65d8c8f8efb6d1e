/*
 * Finds the program's folders and compares files. A folder set through set_application_dir takes
 * precedence over the executable's own, and the mutex guards that setting.
 */
#include "core/utils/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace velarion {

namespace {
std::mutex dir_mutex;
QString overridden_dir;

QString executable_dir() {
    // /proc/self/exe also works before a QCoreApplication exists (batch mode, module set-up).
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // The path is empty when the link cannot be resolved; Qt's answer and then the working
    // directory stand in.
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}
} // namespace

QString application_dir() {
    std::lock_guard lock(dir_mutex);
    if (!overridden_dir.isEmpty())
        return overridden_dir;
    return executable_dir();
}

void set_application_dir(const QString& dir) {
    std::lock_guard lock(dir_mutex);
    // Made absolute now, so a later change of working directory does not move it. An empty `dir`
    // removes the override.
    overridden_dir = dir.isEmpty() ? QString() : QFileInfo(dir).absoluteFilePath();
}

QString local_app_data_dir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

bool same_file(const QString& a, const QString& b) {
    std::error_code ec;
    // The error_code overload reports an unreachable path without throwing.
    const bool same =
        std::filesystem::equivalent(std::filesystem::path(QFile::encodeName(a).toStdString()),
                                    std::filesystem::path(QFile::encodeName(b).toStdString()), ec);
    return !ec && same;
}

} // namespace velarion
