#pragma once
// Extraction of downloaded ZIP archives (model wheels, the OCR engine bundle) confined to one folder.

#include <QString>

#include <stdexcept>

namespace velarion {

// The file could not be read as a ZIP archive (not a ZIP at all, or a damaged one). what() is the ZIP
// reader's own text.
struct ZipReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The member name as it is written below the target folder: separators '/' and '\' both split, and a drive
// letter, leading separators and the steps "." and ".." are dropped. Empty when nothing is left.
QString confined_member_name(const QString& member_name);

// Extracts every directory and regular file of the ZIP archive `archive_path` below `target_dir` (created
// when missing), keeping the members' confined relative names and overwriting files of the same name.
// Links and special files are skipped, nothing is written through a link, and no owner, set-id bit or
// extended attribute is restored. Throws ZipReadError when the archive cannot be read, std::runtime_error
// with the file-system error when a member cannot be written; members extracted so far stay.
void extract_zip_confined(const QString& archive_path, const QString& target_dir);

} // namespace velarion
