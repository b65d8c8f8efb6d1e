// Component downloads: one HTTP GET into one file, three attempts, progress per chunk, cooperative
// cancellation; and the SHA-256 check of a downloaded file. Part of the model store module.

#include "core/models_manager_download.h"

#include "core/app_meta.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace velarion {

namespace {

constexpr int kAttempts = 3;
constexpr long kTimeoutSeconds = 30;
constexpr qint64 kChunk = 65536;
const char* const kCancelled = "Download annullato dall'utente";

// A failure of one attempt that the next attempt may overcome (network, HTTP status, file system).
struct TransferError : std::exception {
    explicit TransferError(std::string m) : message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
    std::string message;
};

struct Cancelled {};

struct Transfer {
    QFile* file = nullptr;
    const ProgressCallback* on_progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    CURL* curl = nullptr;
    qint64 done = 0;
    qint64 total = 0;
    bool total_known = false;
    bool cancelled = false;
    std::exception_ptr callback_error; // an exception of the progress callback, carried out of libcurl
    std::string file_error;
};

bool cancel_set(const std::atomic<bool>* flag) {
    return flag && flag->load();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (cancel_set(t->cancel)) {
        t->cancelled = true;
        return 0;
    }
    if (!t->total_known) {
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t->total = length > 0 ? static_cast<qint64>(length) : 0;
        t->total_known = true;
    }
    if (t->file->write(data, static_cast<qint64>(bytes)) != static_cast<qint64>(bytes)) {
        t->file_error = t->file->errorString().toStdString();
        return 0;
    }
    t->done += static_cast<qint64>(bytes);
    if (t->on_progress && *t->on_progress) {
        try {
            (*t->on_progress)(t->done, t->total);
        } catch (...) {
            t->callback_error = std::current_exception();
            return 0;
        }
    }
    return bytes;
}

int on_xfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (cancel_set(t->cancel)) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// One attempt: the whole body into `tmp_path`, then renamed over `dest`. Throws Cancelled, TransferError,
// or what the progress callback threw.
void attempt(const QString& url, const QString& dest, const QString& tmp_path,
             const ProgressCallback& on_progress, const std::atomic<bool>* cancel) {
    QFile file(tmp_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw TransferError(
            QStringLiteral("cannot write '%1': %2").arg(tmp_path, file.errorString()).toStdString());

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw TransferError("the HTTP client could not be initialised");
    Transfer t;
    t.file = &file;
    t.on_progress = &on_progress;
    t.cancel = cancel;
    t.curl = curl.get();

    const QByteArray url_bytes = url.toUtf8();
    const QByteArray agent = (QStringLiteral("User-Agent: ") + user_agent()).toUtf8();
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, agent.constData()),
                                                               curl_slist_free_all);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url_bytes.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Only web addresses, also after a redirect: a server must not send the client to a local file.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_xfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode rc = curl_easy_perform(h);
    if (t.cancelled)
        throw Cancelled{};
    if (t.callback_error)
        std::rethrow_exception(t.callback_error);
    if (!t.file_error.empty())
        throw TransferError("cannot write '" + tmp_path.toStdString() + "': " + t.file_error);
    if (rc != CURLE_OK)
        throw TransferError(error_buffer[0] ? std::string(error_buffer)
                                            : std::string(curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw TransferError("HTTP status " + std::to_string(status));
    // A body cut short is not a download, even if the connection closed cleanly.
    if (t.total > 0 && t.done != t.total)
        throw TransferError("incomplete body: " + std::to_string(t.done) + " of " + std::to_string(t.total) +
                            " bytes");
    if (!file.flush())
        throw TransferError(
            QStringLiteral("cannot write '%1': %2").arg(tmp_path, file.errorString()).toStdString());
    file.close();
    if (::rename(QFile::encodeName(tmp_path).constData(), QFile::encodeName(dest).constData()) != 0)
        throw TransferError("cannot move the download to '" + dest.toStdString() +
                            "': " + std::strerror(errno));
}

} // namespace

void download_with_progress(const QString& url, const QString& dest_path, const ProgressCallback& on_progress,
                            const std::atomic<bool>* cancel_event) {
    static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    const QString dir = QFileInfo(dest_path).absolutePath();
    if (!QDir().mkpath(dir))
        throw std::runtime_error(
            QStringLiteral("[Errno 13] cannot create folder: '%1'").arg(dir).toStdString());
    const QString tmp_path = dest_path + QStringLiteral(".tmp");

    std::string last_error = curl_ready ? "" : "the HTTP client could not be initialised";
    for (int n = 1; n <= kAttempts; ++n) {
        if (cancel_set(cancel_event)) {
            QFile::remove(tmp_path);
            throw std::runtime_error(kCancelled);
        }
        try {
            attempt(url, dest_path, tmp_path, on_progress, cancel_event);
            return;
        } catch (const Cancelled&) {
            QFile::remove(tmp_path);
            throw std::runtime_error(kCancelled);
        } catch (const std::runtime_error&) {
            QFile::remove(tmp_path);
            throw;
        } catch (const std::exception& e) {
            last_error = e.what();
            QFile::remove(tmp_path);
        }
        if (n < kAttempts)
            std::this_thread::sleep_for(std::chrono::seconds(n == 1 ? 1 : 3));
    }
    try {
        throw TransferError(last_error);
    } catch (...) {
        std::throw_with_nested(std::runtime_error("Errore durante il download di " + url.toStdString() +
                                                  " dopo " + std::to_string(kAttempts) +
                                                  " tentativi: " + last_error));
    }
}

void verify_sha256(const QString& path, const QString& expected) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                QStringLiteral("'%1'").arg(path).toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray block = file.read(kChunk);
        if (block.isEmpty() && file.error() != QFileDevice::NoError)
            throw std::runtime_error(QStringLiteral("'%1': %2").arg(path, file.errorString()).toStdString());
        hash.addData(block);
    }
    const QString actual = QString::fromLatin1(hash.result().toHex());
    if (actual == expected.toLower())
        return;
    throw std::runtime_error(
        QStringLiteral("Checksum SHA-256 non valido per %1.\n  Atteso:  %2\n  Trovato: %3")
            .arg(QFileInfo(path).fileName(), expected, actual)
            .toStdString());
}

} // namespace velarion
