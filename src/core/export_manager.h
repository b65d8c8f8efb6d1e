#pragma once
// Writes a session's rows to the unencrypted exchange formats: CSV (UTF-8 with byte-order mark, every field
// quoted, CR LF records, header entity_type, original, alias) and JSON (session id, creation time, row count
// and rows, indented by 2).

#include <QString>

namespace velarion {

class Session;

class ExportManager {
public:
    ExportManager() = delete;

    // Both throw std::invalid_argument "Session has no mappings to export" before touching the file when the
    // session has no rows, and FileAccessError when the file cannot be created or written. The file is put
    // together beside the destination and renamed over it: a failure leaves no partial file and an
    // existing one as it was. A new file is readable by the user only, since it holds the original values.
    static void export_to_csv(const Session& session, const QString& output_path);
    static void export_to_json(const Session& session, const QString& output_path);

private:
    static void validate_session(const Session& session);
};

} // namespace velarion
