// The update service without widgets: its address, version texts, the check request and reply, the
// installer's file name.
#include "core/update_check.h"

#include "config/settings.h"
#include "pytext/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace velarion::updates {

namespace {

// 1 << 20 is 1,048,576 bytes, and fetch_update_info passes it on as the limit for the body.
constexpr qsizetype kMaxReplyBytes = 1 << 20;

// One decimal integer as int() reads it: blanks around it, an optional "+", digits with single "_" between.
std::int64_t parse_part(const QString& raw) {
    // The blanks go first, so that a "+" is recognised only as the first character of what
    // remains.
    const QString part = pytext::strip(raw);
    qsizetype i = 0;
    if (i < part.size() && part[i] == u'+')
        ++i;
    std::int64_t value = 0;
    bool any_digit = false;
    bool last_underscore = false;
    for (; i < part.size(); ++i) {
        const QChar c = part[i];
        // An underscore counts only directly after a digit: "1_000" gives 1000, while "_1" and
        // "1__0" fall through to the digit test and are refused there.
        if (c == u'_' && any_digit && !last_underscore) {
            last_underscore = true;
            continue;
        }
        // The test is by Unicode category, so decimal digits of other scripts are accepted too and
        // digitValue() gives their number; a minus sign is refused.
        if (c.category() != QChar::Number_DecimalDigit)
            throw std::invalid_argument(
                QStringLiteral("parte di versione non numerica: '%1'").arg(raw).toStdString());
        const int digit = c.digitValue();
        // The limit is tested before multiplying, because signed overflow is undefined. With
        // 922337203685477580 read so far, a next digit 7 still fits and gives the largest 64-bit
        // value; for 8 the right side drops to 922337203685477579 and the part is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            throw std::invalid_argument(
                QStringLiteral("parte di versione troppo grande: '%1'").arg(raw).toStdString());
        value = value * 10 + digit;
        any_digit = true;
        last_underscore = false;
    }
    // Catches an empty part, a lone "+" and a trailing underscore such as "1_", which the loop
    // lets through.
    if (!any_digit || last_underscore)
        throw std::invalid_argument(
            QStringLiteral("parte di versione non numerica: '%1'").arg(raw).toStdString());
    return value;
}

// Python's truth test of a JSON member: absent, null, false, 0, "" and empty containers are false.
bool truthy(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return false;
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        return v.toDouble() != 0.0;
    case QJsonValue::String:
        // Only the length counts: the texts "0" and "false" are true here.
        return !v.toString().isEmpty();
    case QJsonValue::Array:
        return !v.toArray().isEmpty();
    case QJsonValue::Object:
        return !v.toObject().isEmpty();
    }
    return false;
}

} // namespace

QString configured_update_api_url() {
    return current_config()->update.api_url;
}

Version parse_version(const QString& text) {
    // For "v1.2.3-beta" the strip leaves "1.2.3-beta", the cut at the dash "1.2.3", and the result
    // is [1, 2, 3].
    QString rest = pytext::strip(text, QStringLiteral("vV"));
    const qsizetype dash = rest.indexOf(u'-');
    if (dash >= 0)
        rest.truncate(dash);
    Version version;
    try {
        // Empty parts are kept by split(), so "1..2", "1." and an empty text all reach parse_part
        // with nothing to read and throw.
        for (const QString& part : rest.split(u'.'))
            version.append(parse_part(part));
    } catch (const std::invalid_argument& e) {
        // The inner message names the part; it is wrapped so that the whole text as received is
        // named as well.
        throw std::invalid_argument(QStringLiteral("versione non leggibile '%1' (%2)")
                                        .arg(text, QString::fromUtf8(e.what()))
                                        .toStdString());
    }
    return version;
}

bool is_newer(const Version& latest, const Version& current) {
    // Asks whether current sorts before latest. 1.10 is newer than 1.9 because 10 > 9 as numbers,
    // 1.2.0 is newer than 1.2 because the longer list wins, and equal lists give false.
    return std::lexicographical_compare(current.begin(), current.end(), latest.begin(), latest.end());
}

QString update_query_url(const QString& api_url, const QString& variant, const QString& os) {
    QUrl url(api_url);
    // Starting from the query already in the address keeps its parameters: "a=1" becomes
    // "a=1&variant=...&os=...".
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("variant"), variant);
    query.addQueryItem(QStringLiteral("os"), os);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

UpdateReply read_update_reply(int status, const QByteArray& body, const QString& current_version) {
    UpdateReply reply;
    // The early returns that leave `reply` untouched mean NotNewer, the default kind; for any
    // status but 200 the body is not even parsed.
    if (status != 200)
        return reply;
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        reply.kind = UpdateReply::Kind::Invalid;
        reply.error =
            QStringLiteral("risposta non valida (JSON non leggibile: %1)").arg(parse_error.errorString());
        return reply;
    }
    if (!doc.isObject()) {
        reply.kind = UpdateReply::Kind::Invalid;
        reply.error = QStringLiteral("risposta non valida (non è un oggetto JSON)");
        return reply;
    }
    const QJsonObject obj = doc.object();
    const QJsonValue version = obj.value(QStringLiteral("version"));
    const QJsonValue url = obj.value(QStringLiteral("download_url"));
    // Tested before the types, so a version of 0 or null counts as no update, while a version of 5
    // goes on and ends as NotComparable.
    if (!truthy(version) || !truthy(url))
        return reply;
    const QJsonValue notes = obj.value(QStringLiteral("notes"));
    if (!version.isString() || !url.isString()) {
        reply.kind = UpdateReply::Kind::NotComparable;
        reply.error = QStringLiteral("la versione o l'indirizzo di download non è un testo");
        return reply;
    }
    Version latest;
    Version current;
    try {
        latest = parse_version(version.toString());
        // The running version is parsed in the same try: if it is the unreadable one, the result
        // is NotComparable too.
        current = parse_version(current_version);
    } catch (const std::invalid_argument& e) {
        reply.kind = UpdateReply::Kind::NotComparable;
        reply.error = QString::fromStdString(e.what());
        return reply;
    }
    if (!is_newer(latest, current))
        return reply;
    reply.kind = UpdateReply::Kind::Newer;
    // The text is passed on as received, not rebuilt from the parsed numbers, so a leading "v"
    // stays. Notes of another type become empty and do not hold back the update.
    reply.version = version.toString();
    reply.notes = notes.isString() ? notes.toString() : QString();
    reply.download_url = url.toString();
    return reply;
}

http::Reply fetch_update_info(const QString& url, const std::atomic<bool>* abort, int timeout_seconds) {
    http::Request request;
    request.url = url;
    request.schemes = http::Schemes::HttpsOnly;
    request.timeout_seconds = timeout_seconds;
    // Only the pointer is handed over, so the flag must stay alive until this call returns.
    request.cancel = abort;
    return http::fetch(request, kMaxReplyBytes);
}

QString installer_file_name(const QString& download_url) {
    static const QRegularExpression package_name(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+~-]*\\.deb$"));
    // Without a "/" lastIndexOf() gives -1 and the whole text is taken. A name followed by a
    // query, such as "a.deb?x=1", does not end in ".deb" and yields the fallback name.
    const QString last = download_url.mid(download_url.lastIndexOf(u'/') + 1);
    return package_name.match(last).hasMatch() ? last : QString::fromLatin1(kFallbackInstallerName);
}

std::pair<int, int> progress_bar_values(std::int64_t downloaded, std::int64_t total) {
    if (total <= 0)
        return {0, 0};
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    int shift = 0;
    // Halves the total until it fits: 5,000,000,000 needs a shift of 2 and gives a maximum of
    // 1,250,000,000; 2,500,000,000 bytes downloaded then show as 625,000,000, still half.
    while ((total >> shift) > kMax)
        ++shift;
    // Clamping before the shift keeps the value within the maximum even when more bytes arrive
    // than were announced. The early return above guarantees that the clamp's lower bound is not
    // over its upper one.
    const std::int64_t value = std::clamp<std::int64_t>(downloaded, 0, total) >> shift;
    return {static_cast<int>(value), static_cast<int>(total >> shift)};
}

} // namespace velarion::updates
