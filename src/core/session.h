#pragma once
// The mapping session: which alias replaced which value. The same (entity type, original) always keeps its
// alias, and no two keys share an alias, so every alias turns back into exactly one original. Saved as one
// Fernet token of its JSON form with the per-user key.

#include "core/utils/json_writer.h"
#include "core/utils/os_error.h"
#include "core/utils/pytime.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velarion {

// One row of a mapping: the unit of export, import, replace and merge. Also the mapping triple
// (entity type, original, alias) that iter_mappings yields.
struct MappingEntry {
    QString entity_type;
    QString original;
    QString alias;

    bool operator==(const MappingEntry&) const = default;
};
using MappingTriple = MappingEntry;

size_t qHash(const MappingEntry& entry, size_t seed = 0) noexcept;

// A file or folder that cannot be read or written; the message names the system's error and the path,
// "[Errno 2] No such file or directory: '/home/u/x.velsession'".
using FileAccessError = OsError;

// A JSON value of the wrong kind where a stored file must hold another (a text, an array, an object).
struct JsonShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Session {
public:
    // An empty or absent id gets a new one: 8 upper-case hexadecimal digits of a random UUID.
    explicit Session(const QString& session_id = {});

    QString id;
    pytime::DateTime created_at; // local wall-clock time of construction, or the stored value

    std::optional<QString> get_alias(const QString& entity_type, const QString& original) const;

    // Named so because `register` is a C++ keyword. Adds the key with `alias` made unique by
    // " (2)", " (3)" … built on `alias`; does nothing when the key is already held.
    void register_alias(const QString& entity_type, const QString& original, const QString& alias);

    // Gives an existing key a new alias, trimmed of white space and made unique; returns the alias now
    // stored. Throws std::out_of_range "Mappatura non trovata: <type> / <original>" for an unknown key and
    // std::invalid_argument "L'alias non può essere vuoto" for an alias that is empty after trimming; the
    // session is unchanged then.
    QString update_alias(const QString& entity_type, const QString& original, const QString& alias);

    std::optional<QString> reverse_lookup(const QString& alias) const;
    // The entity type of the first key (in registration order) with this original.
    std::optional<QString> get_entity_type(const QString& original) const;

    qsizetype mapping_count() const { return static_cast<qsizetype>(forward_.size()); }

    // One triple per key, in the order keys were first registered, with the current alias.
    std::vector<MappingTriple> iter_mappings() const;

    // Empties the session (id and created_at stay) and registers the entries in order.
    void replace_mappings(const std::vector<MappingEntry>& entries);
    // Registers only entries whose original the session does not hold under any entity type; of several
    // entries with the same new original only the first.
    void merge_mappings(const std::vector<MappingEntry>& new_entries);

    // Every alias, longest first in code points; equal lengths in the order the aliases were stored.
    QStringList aliases_by_length_desc() const;

    // {"id", "created_at", "mappings": [{"entity_type", "original", "alias"} …]} in this order.
    json::Value to_dict() const;
    // The session of such an object. Throws std::out_of_range "'id'" / "'created_at'" / "'alias'" … for a
    // missing member, std::invalid_argument for a created_at that is not an ISO date-time, JsonShapeError
    // for values of the wrong JSON kind. Rows are registered in order (repeated keys keep the first alias).
    static Session from_dict(const QJsonObject& data);

    // Writes the session file: one Fernet token of the one-line JSON text, nothing else. The previous file
    // stays whole until the new one is complete (temporary file in the same folder, then renamed); the file
    // is readable by the user only. Throws fernet::InvalidKey for a malformed key, FileAccessError when the
    // file cannot be written.
    void save_encrypted(const QString& path, const QByteArray& key) const;
    // Throws fernet::InvalidKey, FileAccessError, fernet::InvalidToken (wrong key, damaged or foreign file),
    // std::invalid_argument (not UTF-8 or not JSON) and the errors of from_dict.
    static Session load_encrypted(const QString& path, const QByteArray& key);

private:
    struct Key {
        QString entity_type;
        QString original;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) noexcept {
        return qHashMulti(seed, key.entity_type, key.original);
    }

    struct Row {
        Key key;
        QString alias;
    };
    struct ReverseEntry {
        QString original;
        std::uint64_t order; // when the alias was stored; later stores sort after earlier ones
    };

    QString unique_alias(const QString& requested) const;
    void store_reverse(const QString& alias, const QString& original);

    std::vector<Row> forward_; // registration order
    QHash<Key, size_t> forward_index_;
    QHash<QString, ReverseEntry> reverse_;
    std::uint64_t next_order_ = 0;
};

// The per-user folder of the key file: the application data folder that Qt derives from the organisation
// and application names ("Velarion/Velarion" under local_app_data_dir()).
QString session_data_dir();

// The 44 bytes of "session.key" in session_data_dir(), made on first use (32 secure random bytes in
// URL-safe Base64, readable by the user only). When two processes make it at once, both return the key of
// the one that created the file first. The file is read afresh on every call and returned as it is.
// Throws FileAccessError when the folder or file cannot be made or read.
QByteArray get_or_create_session_key();

} // namespace velarion
