// The update service without widgets: version texts, the check request and reply, the installer's file name
// and its streamed download.
#include "core/update_check.h"

#include "core/app_meta.h"
#include "pytext/text.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

namespace velarion::updates {

namespace {

constexpr qsizetype kMaxReplyBytes = 1 << 20;

// One decimal integer as int() reads it: blanks around it, an optional "+", digits with single "_" between.
std::int64_t parse_part(const QString& raw) {
    const QString part = pytext::strip(raw);
    qsizetype i = 0;
    if (i < part.size() && part[i] == u'+')
        ++i;
    std::int64_t value = 0;
    bool any_digit = false;
    bool last_underscore = false;
    for (; i < part.size(); ++i) {
        const QChar c = part[i];
        if (c == u'_' && any_digit && !last_underscore) {
            last_underscore = true;
            continue;
        }
        if (c.category() != QChar::Number_DecimalDigit)
            throw std::invalid_argument(
                QStringLiteral("parte di versione non numerica: '%1'").arg(raw).toStdString());
        const int digit = c.digitValue();
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            throw std::invalid_argument(
                QStringLiteral("parte di versione troppo grande: '%1'").arg(raw).toStdString());
        value = value * 10 + digit;
        any_digit = true;
        last_underscore = false;
    }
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
        return !v.toString().isEmpty();
    case QJsonValue::Array:
        return !v.toArray().isEmpty();
    case QJsonValue::Object:
        return !v.toObject().isEmpty();
    }
    return false;
}

using CurlHandle = std::unique_ptr<CURL, void (*)(CURL*)>;
using CurlHeaders = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

struct Request {
    CurlHandle curl{curl_easy_init(), curl_easy_cleanup};
    CurlHeaders headers{nullptr, curl_slist_free_all};
    QByteArray url;
    char error[CURL_ERROR_SIZE] = {};
};

// The settings every request of this module shares: http(s) only, also after redirects; TLS verified; the
// program's User-Agent; a time-out for connecting and for each wait for data.
void prepare(Request& r, const QString& url, int timeout_seconds) {
    if (!r.curl)
        throw UpdateRequestError("impossibile inizializzare il client HTTP");
    r.url = url.toUtf8();
    const QByteArray agent = (QStringLiteral("User-Agent: ") + user_agent()).toUtf8();
    r.headers.reset(curl_slist_append(nullptr, agent.constData()));
    CURL* h = r.curl.get();
    curl_easy_setopt(h, CURLOPT_URL, r.url.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, r.headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_seconds));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_seconds));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r.error);
}

QString curl_failure(CURLcode code, const char* buffer) {
    const QString text =
        buffer && *buffer ? QString::fromUtf8(buffer) : QString::fromUtf8(curl_easy_strerror(code));
    return text.trimmed();
}

long response_code(CURL* h) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

QString status_failure(long code) {
    return QStringLiteral("il server ha risposto con lo stato HTTP %1").arg(code);
}

struct InfoTransfer {
    QByteArray body;
    bool too_large = false;
    const std::atomic<bool>* abort = nullptr;
};

size_t on_info_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<InfoTransfer*>(user);
    const size_t bytes = size * count;
    if (t->body.size() + static_cast<qsizetype>(bytes) > kMaxReplyBytes) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

int on_info_xfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<InfoTransfer*>(user);
    return t->abort && t->abort->load() ? 1 : 0;
}

struct FileTransfer {
    QFile* file = nullptr;
    CURL* curl = nullptr;
    const DownloadProgress* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool total_known = false;
    bool cancelled = false;
    long error_status = 0;
    QString file_error;
    std::exception_ptr progress_error; // what the progress callback threw, carried out of libcurl
};

size_t on_file_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<FileTransfer*>(user);
    const size_t bytes = size * count;
    const long code = response_code(t->curl);
    if (code >= 400 && code <= 599) {
        t->error_status = code;
        return 0;
    }
    if (!t->total_known) {
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t->total = length > 0 ? static_cast<std::int64_t>(length) : 0;
        t->total_known = true;
    }
    size_t offset = 0;
    while (offset < bytes) {
        if (t->cancel->load()) {
            t->cancelled = true;
            return 0;
        }
        const auto n =
            static_cast<qint64>(std::min<size_t>(static_cast<size_t>(kChunkBytes), bytes - offset));
        if (t->file->write(data + offset, n) != n) {
            t->file_error = t->file->errorString();
            return 0;
        }
        offset += static_cast<size_t>(n);
        t->done += n;
        if (*t->progress) {
            try {
                (*t->progress)(t->done, t->total);
            } catch (...) {
                t->progress_error = std::current_exception();
                return 0;
            }
        }
    }
    return bytes;
}

int on_file_xfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<FileTransfer*>(user);
    if (t->cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

} // namespace

QString configured_update_api_url() {
    static const QString url = qEnvironmentVariable("UPDATE_API_URL");
    return url;
}

Version parse_version(const QString& text) {
    QString rest = pytext::strip(text, QStringLiteral("vV"));
    const qsizetype dash = rest.indexOf(u'-');
    if (dash >= 0)
        rest.truncate(dash);
    Version version;
    try {
        for (const QString& part : rest.split(u'.'))
            version.append(parse_part(part));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(QStringLiteral("versione non leggibile '%1' (%2)")
                                        .arg(text, QString::fromUtf8(e.what()))
                                        .toStdString());
    }
    return version;
}

bool is_newer(const Version& latest, const Version& current) {
    return std::lexicographical_compare(current.begin(), current.end(), latest.begin(), latest.end());
}

QString update_query_url(const QString& api_url, const QString& variant, const QString& os) {
    QUrl url(api_url);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("variant"), variant);
    query.addQueryItem(QStringLiteral("os"), os);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

UpdateReply read_update_reply(int status, const QByteArray& body, const QString& current_version) {
    UpdateReply reply;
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
        current = parse_version(current_version);
    } catch (const std::invalid_argument& e) {
        reply.kind = UpdateReply::Kind::NotComparable;
        reply.error = QString::fromStdString(e.what());
        return reply;
    }
    if (!is_newer(latest, current))
        return reply;
    reply.kind = UpdateReply::Kind::Newer;
    reply.version = version.toString();
    reply.notes = notes.isString() ? notes.toString() : QString();
    reply.download_url = url.toString();
    return reply;
}

HttpReply fetch_update_info(const QString& url, const std::atomic<bool>* abort, int timeout_seconds) {
    Request r;
    prepare(r, url, timeout_seconds);
    InfoTransfer t;
    t.abort = abort;
    CURL* h = r.curl.get();
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_info_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_info_xfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(h);
    if (t.too_large)
        throw UpdateRequestError("la risposta del server supera 1 MiB");
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw UpdateRequestError("richiesta interrotta");
    if (code != CURLE_OK)
        throw UpdateRequestError(curl_failure(code, r.error).toStdString());
    return HttpReply{static_cast<int>(response_code(h)), t.body};
}

QString installer_file_name(const QString& download_url) {
    static const QRegularExpression package_name(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+~-]*\\.deb$"));
    const QString last = download_url.mid(download_url.lastIndexOf(u'/') + 1);
    return package_name.match(last).hasMatch() ? last : QString::fromLatin1(kFallbackInstallerName);
}

DownloadResult download_installer(const QString& url, const QString& dest_path,
                                  const DownloadProgress& progress, const std::atomic<bool>& cancel,
                                  int timeout_seconds) {
    Request r;
    prepare(r, url, timeout_seconds);
    QFile file(dest_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw UpdateRequestError(QStringLiteral("impossibile creare il file '%1': %2")
                                     .arg(dest_path, file.errorString())
                                     .toStdString());
    FileTransfer t;
    t.file = &file;
    t.curl = r.curl.get();
    t.progress = &progress;
    t.cancel = &cancel;
    CURL* h = r.curl.get();
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_file_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_file_xfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(h);
    if (t.cancelled) {
        file.close();
        return DownloadResult::Cancelled;
    }
    if (t.progress_error) {
        file.close();
        file.remove();
        std::rethrow_exception(t.progress_error);
    }
    QString failure;
    if (t.error_status != 0)
        failure = status_failure(t.error_status);
    else if (!t.file_error.isEmpty())
        failure = QStringLiteral("impossibile scrivere il file '%1': %2").arg(dest_path, t.file_error);
    else if (code != CURLE_OK)
        failure = curl_failure(code, r.error);
    else if (const long status = response_code(h); status >= 400 && status <= 599)
        failure = status_failure(status);
    else if (!file.flush())
        failure = QStringLiteral("impossibile scrivere il file '%1': %2").arg(dest_path, file.errorString());
    file.close();
    if (!failure.isEmpty()) {
        file.remove();
        throw UpdateRequestError(failure.toStdString());
    }
    return DownloadResult::Completed;
}

std::pair<int, int> progress_bar_values(std::int64_t downloaded, std::int64_t total) {
    if (total <= 0)
        return {0, 0};
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    int shift = 0;
    while ((total >> shift) > kMax)
        ++shift;
    const std::int64_t value = std::clamp<std::int64_t>(downloaded, 0, total) >> shift;
    return {static_cast<int>(value), static_cast<int>(total >> shift)};
}

} // namespace velarion::updates
