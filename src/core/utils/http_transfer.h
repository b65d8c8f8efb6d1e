#pragma once
// One HTTP transfer through libcurl, shared by every request the program makes (component downloads, the
// update check and package download, the usage ping): the handle and its settings, the body into memory,
// into a file or nowhere, progress, cancellation, a time-out for connecting and for each wait for data, and
// one error type. Every function is synchronous and may be called from any thread; each call uses a handle
// of its own.
//
// Every transfer sends the program's User-Agent, verifies TLS certificates and host names, and follows only
// the schemes its request allows, also after a redirect.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>

class QFile;

namespace velarion::http {

// The address schemes a transfer may use, at its start and after every redirect.
enum class Schemes {
    Web,       // http and https
    HttpsOnly, // https alone
};

struct Request {
    QString url;
    Schemes schemes = Schemes::Web;
    bool follow_redirects = true; // at most 10
    // Bounds connecting and each wait for data (no byte moving either way), not the whole transfer; zero or
    // less fails at once.
    int timeout_seconds = 30;
    // "Name: value" lines sent beside User-Agent. curl's own Accept and Expect headers are never sent.
    QList<QByteArray> headers;
    // Set from another thread to stop: tested before each chunk and at least once a second.
    const std::atomic<bool>* cancel = nullptr;
};

// A transfer that did not complete. what() describes it for the user: the HTTP client's own words for
// network failures, an Italian sentence for the program's refusals.
class TransferError : public std::runtime_error {
public:
    enum class Kind {
        Failed,    // no connection, name resolution, TLS, an unusable address, too many redirects
        Refused,   // an address whose scheme the request does not allow, at the start or in a redirect
        TimedOut,  // nothing moved for the time-out
        Status,    // a download answered outside 200..299; status() holds the code
        TooLarge,  // a body over the caller's limit
        Write,     // the destination file could not be written
        Cancelled, // the request's cancel flag was set
    };
    TransferError(Kind kind, const QString& message, long status = 0);
    Kind kind() const noexcept { return kind_; }
    long status() const noexcept { return status_; }

private:
    Kind kind_;
    long status_;
};

struct Reply {
    long status = 0;
    QByteArray body;
};

// GET of the request's address with the body kept in memory; a body over `max_body_bytes` throws TooLarge.
// Every status is returned as it is.
Reply fetch(const Request& request, qsizetype max_body_bytes);

// Throws TransferError Status, naming the code, unless `status` is within 200..299.
void require_success(long status);

// POST of `body` to the request's address; the reply's body is read and dropped. Returns the status.
long post(const Request& request, const QByteArray& body);

// (bytes written so far, the announced Content-Length or 0 when none was announced).
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// GET of the request's address streamed into `file` (open for writing) in chunks of at most `chunk_bytes`,
// with `progress` called after each non-empty chunk. A final status outside 200..299 throws Status before
// any byte is written; a body shorter than its announced length throws Failed. Whatever `progress` throws
// ends the transfer and reaches the caller unchanged. The file is flushed, not closed. Returns the bytes
// written.
std::int64_t download(const Request& request, QFile& file, qint64 chunk_bytes, const Progress& progress = {});

// Makes every later transfer of this process verify TLS peers against the certificate authorities in the
// PEM file `pem_file` instead of the system's bundle; an empty path goes back to the system's. Verification
// itself and the schemes rule stay as they are. Only tests call it, to reach a local https server whose
// certificate they made; the program never does, and nothing reads it from the environment.
void set_ca_bundle(const QString& pem_file);

} // namespace velarion::http
