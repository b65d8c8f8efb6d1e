/*
 * Supplies the per-user paths of the OCR engine and its data, nested as "tesseract/tessdata" below
 * Qt's AppLocalDataLocation. Asking for a path creates the folders it needs, but the engine's own
 * path is only composed, so getting it does not mean that the file exists.
 */
#include "core/ocr_components_manager.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace velarion {

namespace {

// The file name of the engine as it is installed on this platform.
const QString kEngineFileName = QStringLiteral("tesseract");

QString ensure_folder(const QString& path) {
    std::error_code error;
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
    // An existing folder is not an error here, so repeated calls do no harm.
    std::filesystem::create_directories(native, error);
    if (error)
        throw std::filesystem::filesystem_error("cannot create folder", native, error);
    return path;
}

} // namespace

QString user_tesseract_dir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return ensure_folder(QDir(base).filePath(QStringLiteral("tesseract")));
}

QString user_tesseract_exe() {
    return QDir(user_tesseract_dir()).filePath(kEngineFileName);
}

QString user_tessdata_dir() {
    return ensure_folder(QDir(user_tesseract_dir()).filePath(QStringLiteral("tessdata")));
}

} // namespace velarion
