/*
 * Keeps the two-way table between originals and their aliases for one session and stores it
 * encrypted on disk. forward_ holds the rows in order of registration, forward_index_ finds a row
 * by entity type and original, and reverse_ leads from an alias back to its original; a change
 * must keep all three in step. New aliases pass through unique_alias() before store_reverse(), so
 * no two rows share one. Saving encrypts the JSON from to_dict(); loading decrypts it and
 * registers each row again through from_dict(). The Fernet key file in the per-user folder is
 * created on first demand and then reused.
 */
#include "core/session.h"

#include "core/utils/atomic_file.h"
#include "core/utils/fernet.h"
#include "core/utils/paths.h"
#include "pytext/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velarion {

// Stands in the namespace of MappingEntry, outside the anonymous one, so that Qt's hash containers
// find it by argument-dependent lookup.
size_t qHash(const MappingEntry& entry, size_t seed) noexcept {
    return qHashMulti(seed, entry.entity_type, entry.original, entry.alias);
}

namespace {

QString new_session_id() {
    // The Id128 form has neither braces nor hyphens, so the first eight characters are all
    // hexadecimal digits, as in "3F2A91C0".
    return QUuid::createUuid().toString(QUuid::Id128).left(8).toUpper();
}

// Members of a stored object, with the failures the file format defines.
QJsonValue member(const QJsonObject& object, const char* name) {
    const auto it = object.constFind(QLatin1String(name));
    // A missing member is reported as std::out_of_range and one of the wrong type as
    // JsonShapeError, so callers can tell the two apart.
    if (it == object.constEnd())
        throw std::out_of_range(QStringLiteral("'%1'").arg(QLatin1String(name)).toStdString());
    return it.value();
}

QString text_member(const QJsonObject& object, const char* name) {
    const QJsonValue value = member(object, name);
    // A JSON null is no string either and is rejected here, unlike the null that from_dict()
    // accepts for "id".
    if (!value.isString())
        throw JsonShapeError(
            QStringLiteral("\"%1\" must be a string").arg(QLatin1String(name)).toStdString());
    return value.toString();
}

// Writes the session file through an AtomicFile (the previous file stays whole until the new one is
// complete; a signal leaves no temporary file behind). The file is for the user alone, also when it replaces
// one that was readable by others.
void write_user_only_file(const QString& path, const QByteArray& data) {
    AtomicFile file(path);
    // The mode is set before any data is written, so the contents never lie in a file with wider
    // permissions.
    if (::chmod(QFile::encodeName(file.temporary_path()).constData(), S_IRUSR | S_IWUSR) != 0)
        throw FileAccessError(errno, path);
    file.write(data);
    file.commit();
}

QByteArray read_whole_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The cause of the failed open is worked out afterwards from what is at the path: a
        // folder, something that exists but cannot be opened, or nothing.
        const int error = QFileInfo(path).isDir() ? EISDIR : QFileInfo::exists(path) ? EACCES : ENOENT;
        throw FileAccessError(error, path);
    }
    const QByteArray data = file.readAll();
    // readAll() returns whatever it got before a failure, so only the error state tells a short
    // read from a complete one.
    if (file.error() != QFileDevice::NoError)
        throw FileAccessError(EIO, path);
    return data;
}

} // namespace

Session::Session(const QString& session_id)
    : id(session_id.isEmpty() ? new_session_id() : session_id), created_at(pytime::now()) {}

std::optional<QString> Session::get_alias(const QString& entity_type, const QString& original) const {
    const auto it = forward_index_.constFind(Key{entity_type, original});
    if (it == forward_index_.constEnd())
        return std::nullopt;
    return forward_[it.value()].alias;
}

// Each try is built from the requested text, not from the previous try: with "A" and "A (2)"
// taken, "A" becomes "A (3)", not "A (2) (3)". A free alias comes back unchanged.
QString Session::unique_alias(const QString& requested) const {
    QString candidate = requested;
    for (int n = 2; reverse_.contains(candidate); ++n)
        candidate = requested + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    return candidate;
}

void Session::store_reverse(const QString& alias, const QString& original) {
    // insert() would overwrite an alias already present and cut off its original, so callers pass
    // the alias through unique_alias() first. The number keeps rising, also across
    // replace_mappings(), and records the order in which aliases were stored.
    reverse_.insert(alias, ReverseEntry{original, next_order_++});
}

void Session::register_alias(const QString& entity_type, const QString& original, const QString& alias) {
    Key key{entity_type, original};
    // The first registration wins: a later call with another alias changes nothing, and
    // update_alias() is the way to alter it.
    if (forward_index_.contains(key))
        return;
    // The stored alias may differ from the requested one, so callers that need it must ask
    // get_alias(). One original under two entity types, both requesting "A", gets "A" and "A (2)".
    const QString stored = unique_alias(alias);
    // The size before push_back() is the position of the row about to be added. Positions stay
    // valid because rows are never removed one by one. The key is copied here before the next line
    // moves it away.
    forward_index_.insert(key, forward_.size());
    forward_.push_back(Row{std::move(key), stored});
    store_reverse(stored, original);
}

QString Session::update_alias(const QString& entity_type, const QString& original, const QString& alias) {
    const auto it = forward_index_.constFind(Key{entity_type, original});
    if (it == forward_index_.constEnd())
        throw std::out_of_range(
            (QStringLiteral("Mappatura non trovata: ") + entity_type + QStringLiteral(" / ") + original)
                .toStdString());
    // This check and the lookup above come before any change, so a throw leaves the session as it
    // was.
    const QString trimmed = pytext::strip(alias);
    if (trimmed.isEmpty())
        throw std::invalid_argument("L'alias non può essere vuoto");
    Row& row = forward_[it.value()];
    // Going on with an unchanged alias would only store it again under a new order number.
    if (trimmed == row.alias)
        return row.alias;
    const auto current = reverse_.constFind(row.alias);
    // The old alias is released before a new one is sought. If "A" is taken and this row has "A
    // (2)", a request for "A" gives "A (2)" again; without the release it would become "A (3)".
    // The released alias is no longer found by reverse_lookup().
    if (current != reverse_.constEnd() && current.value().original == original)
        reverse_.erase(current);
    const QString stored = unique_alias(trimmed);
    row.alias = stored;
    store_reverse(stored, original);
    return stored;
}

std::optional<QString> Session::reverse_lookup(const QString& alias) const {
    const auto it = reverse_.constFind(alias);
    if (it == reverse_.constEnd())
        return std::nullopt;
    return it.value().original;
}

std::optional<QString> Session::get_entity_type(const QString& original) const {
    // Scans in registration order, so an original known under several entity types yields the type
    // registered first.
    for (const Row& row : forward_)
        if (row.key.original == original)
            return row.key.entity_type;
    return std::nullopt;
}

std::vector<MappingTriple> Session::iter_mappings() const {
    std::vector<MappingTriple> triples;
    triples.reserve(forward_.size());
    for (const Row& row : forward_)
        triples.push_back(MappingTriple{row.key.entity_type, row.key.original, row.alias});
    return triples;
}

void Session::replace_mappings(const std::vector<MappingEntry>& entries) {
    forward_.clear();
    forward_index_.clear();
    reverse_.clear();
    // Registering row by row applies the usual rules: a repeated pair of type and original keeps
    // its first alias, and clashing aliases get a number.
    for (const MappingEntry& entry : entries)
        register_alias(entry.entity_type, entry.original, entry.alias);
}

void Session::merge_mappings(const std::vector<MappingEntry>& new_entries) {
    // Compares originals alone, without the entity type: an original already known under one type
    // is not added under another, though register_alias() would accept that pair.
    QSet<QString> originals;
    for (const Row& row : forward_)
        originals.insert(row.key.original);
    for (const MappingEntry& entry : new_entries) {
        if (originals.contains(entry.original))
            continue;
        register_alias(entry.entity_type, entry.original, entry.alias);
        // Makes repeats within new_entries count too, so only the first of them is added.
        originals.insert(entry.original);
    }
}

QStringList Session::aliases_by_length_desc() const {
    struct Item {
        qsizetype length;
        std::uint64_t order;
        QString alias;
    };
    std::vector<Item> items;
    items.reserve(reverse_.size());
    for (auto it = reverse_.constBegin(); it != reverse_.constEnd(); ++it)
        items.push_back(Item{pytext::cp_len(it.key()), it.value().order, it.key()});
    // Longest first, so a caller replacing aliases one after another meets "A (2)" before the "A"
    // inside it. std::sort is not stable; the distinct order numbers settle equal lengths and make
    // the result repeatable.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.length != b.length ? a.length > b.length : a.order < b.order;
    });
    QStringList aliases;
    aliases.reserve(static_cast<qsizetype>(items.size()));
    for (Item& item : items)
        aliases.append(std::move(item.alias));
    return aliases;
}

json::Value Session::to_dict() const {
    json::Array mappings;
    mappings.reserve(forward_.size());
    // Written in registration order. As the aliases are already distinct, registering them again
    // on loading restores the same rows without new suffixes.
    for (const Row& row : forward_)
        mappings.emplace_back(json::Object{{QStringLiteral("entity_type"), row.key.entity_type},
                                           {QStringLiteral("original"), row.key.original},
                                           {QStringLiteral("alias"), row.alias}});
    return json::Object{{QStringLiteral("id"), id},
                        {QStringLiteral("created_at"), pytime::isoformat(created_at)},
                        {QStringLiteral("mappings"), std::move(mappings)}};
}

Session Session::from_dict(const QJsonObject& data) {
    const QJsonValue id_value = member(data, "id");
    // The member must be present but may be null; toString() then gives an empty string and the
    // constructor makes a new id.
    if (!id_value.isString() && !id_value.isNull())
        throw JsonShapeError("\"id\" must be a string");
    Session session(id_value.toString());
    const QJsonValue created = member(data, "created_at");
    if (!created.isString())
        throw JsonShapeError("\"created_at\" must be a string");
    const auto parsed = pytime::fromisoformat(created.toString());
    if (!parsed)
        throw std::invalid_argument(
            QStringLiteral("Invalid isoformat string: '%1'").arg(created.toString()).toStdString());
    session.created_at = *parsed;
    const QJsonValue rows = data.value(QLatin1String("mappings"));
    // Only a missing "mappings" means an empty session; a null is present but no array, and throws
    // below.
    if (rows.isUndefined())
        return session;
    if (!rows.isArray())
        throw JsonShapeError("\"mappings\" must be an array");
    for (const QJsonValue& row : rows.toArray()) {
        if (!row.isObject())
            throw JsonShapeError("each element of \"mappings\" must be an object");
        const QJsonObject object = row.toObject();
        const QString entity_type = text_member(object, "entity_type");
        const QString original = text_member(object, "original");
        const QString alias = text_member(object, "alias");
        // Repeated pairs and clashing aliases in the file are not errors: the first pair stays,
        // and a clashing alias gets a number.
        session.register_alias(entity_type, original, alias);
    }
    return session;
}

void Session::save_encrypted(const QString& path, const QByteArray& key) const {
    const fernet::Fernet cipher(key);
    json::DumpOptions options;
    options.ensure_ascii = false;
    // Encryption is finished before the file is touched, so a failure up to here leaves an earlier
    // session file alone.
    const QByteArray token = cipher.encrypt(json::dumps(to_dict(), options).toUtf8());
    write_user_only_file(path, token);
}

Session Session::load_encrypted(const QString& path, const QByteArray& key) {
    const fernet::Fernet cipher(key);
    const QByteArray plain = cipher.decrypt(read_whole_file(path));
    // Used instead of QString::fromUtf8(), which silently replaces bad bytes. Stateless makes a
    // sequence cut off at the end an error as well.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result becomes a QString, so hasError() must be asked after
    // this line.
    const QString text = decoder.decode(plain);
    if (decoder.hasError())
        throw std::invalid_argument("'utf-8' codec can't decode the session file");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::invalid_argument(
            QStringLiteral("the session file is not JSON: %1").arg(error.errorString()).toStdString());
    if (!doc.isObject())
        throw JsonShapeError("the session file does not hold a JSON object");
    return from_dict(doc.object());
}

QString session_data_dir() {
    QString dir = local_app_data_dir();
    // Empty names are skipped, so no doubled slash arises. Both names must be set before the first
    // use and stay the same: another name leads to another folder, where
    // get_or_create_session_key() would not find the existing key.
    for (const QString& part : {QCoreApplication::organizationName(), QCoreApplication::applicationName()})
        if (!part.isEmpty())
            dir += QLatin1Char('/') + part;
    return dir;
}

QByteArray get_or_create_session_key() {
    const QString dir = session_data_dir();
    if (!QDir().mkpath(dir))
        throw FileAccessError(EACCES, dir);
    const QString path = dir + QStringLiteral("/session.key");
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // An existing key file is never rewritten, since sessions encrypted with the old key could
    // then no longer be opened.
    if (::stat(native.constData(), &st) != 0) {
        // Write the new key completely under a private name, then link it into place: link() fails when
        // the key file exists, so of two first runs only one key is ever published, and never half written.
        QByteArray temp = QFile::encodeName(dir) + "/.session.key.XXXXXX";
        // mkstemp() writes the chosen name into `temp`, which the calls below rely on. The file
        // lies in the target's own folder because link() cannot cross file systems.
        const int fd = ::mkstemp(temp.data()); // mode 0600
        if (fd < 0)
            throw FileAccessError(errno, path);
        const QByteArray key = fernet::Fernet::generate_key();
        // A short write counts as a failure. fsync() comes before the link, so the key's bytes are
        // flushed before the final name appears.
        const bool written =
            ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size() && ::fsync(fd) == 0;
        // Saved at once, because close() and unlink() may overwrite errno.
        const int write_error = errno;
        ::close(fd);
        if (!written) {
            ::unlink(temp.constData());
            throw FileAccessError(write_error, path);
        }
        const int linked = ::link(temp.constData(), native.constData());
        const int link_error = errno;
        ::unlink(temp.constData());
        // EEXIST means that another run published its key first, which is no error: that key is
        // used.
        if (linked != 0 && link_error != EEXIST)
            throw FileAccessError(link_error, path);
    }
    // Read back from the file instead of returning the generated key, so a run that lost the race
    // gets the published key and not its own discarded one.
    return read_whole_file(path);
}

} // namespace velarion
