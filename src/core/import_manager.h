#pragma once
// Reads mapping files (the CSV and JSON of the export, or made by hand in the same formats) into rows, and
// compares rows with a session so that the user can see what an import would add, repeat or contradict.
// Unreadable rows are skipped one by one with a warning on the logger "core.import_manager".

#include "core/session.h"

#include <QString>

#include <vector>

namespace velarion {

struct ImportDiff {
    std::vector<MappingEntry> new_;       // `new` of the import preview: originals the session does not hold
    std::vector<MappingEntry> duplicates; // held with the same alias
    std::vector<MappingEntry> conflicts;  // held with another alias

    bool operator==(const ImportDiff&) const = default;
};

class ImportManager {
public:
    ImportManager() = delete;

    // The rows of the file in file order. JSON when the file's suffix is ".json" (any letter case) or its
    // text begins, after white space, with "{" or "["; CSV otherwise (the first record is the header and is
    // never imported). Throws FileAccessError for a file that cannot be read, std::invalid_argument for text
    // that is not UTF-8 or (when read as JSON) not JSON, JsonShapeError when the JSON rows are a number,
    // true, false or null. Changes nothing.
    static std::vector<MappingEntry> parse(const QString& path);

    // Compares by original only, against the session's rows (of one original held under several entity types
    // the last row's alias counts). Changes nothing.
    static ImportDiff diff(const std::vector<MappingEntry>& incoming, const Session& session);

    static std::vector<MappingEntry> parse_json(const QString& text);
    static std::vector<MappingEntry> parse_csv(const QString& text);
};

} // namespace velarion
