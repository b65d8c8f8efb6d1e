// One HTTP transfer through libcurl: the handle and its settings, the body sinks, progress, cancellation and
// the time-out watch, and the translation of curl's outcome into TransferError.
#include "core/utils/http_transfer.h"

#include "core/app_meta.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

namespace velarion::http {

namespace {

constexpr long kMaxRedirects = 10;

// A static inside a function is built on first use, so the order in which source files are
// initialised does not matter.
QMutex& ca_bundle_mutex() {
    static QMutex mutex;
    return mutex;
}

QString& ca_bundle_storage() {
    static QString path;
    return path;
}

// Returns a copy taken under the lock, so a transfer being set up is unaffected by a later
// set_ca_bundle.
QString ca_bundle() {
    QMutexLocker lock(&ca_bundle_mutex());
    return ca_bundle_storage();
}

const char* scheme_list(Schemes schemes) {
    return schemes == Schemes::HttpsOnly ? "https" : "http,https";
}

// Used for an address refused before the start and for one refused after a redirect.
QString refusal(Schemes schemes, const QString& url) {
    return (schemes == Schemes::HttpsOnly
                ? QStringLiteral("indirizzo rifiutato, è ammesso solo https: %1")
                : QStringLiteral("indirizzo rifiutato, sono ammessi solo http e https: %1"))
        .arg(url);
}

bool scheme_allowed(Schemes schemes, const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return schemes == Schemes::Web && scheme == QLatin1String("http");
}

// A new easy handle, or null; curl's global state is set up once, before the first.
CURL* new_handle() {
    // The initialisation of a local static runs once even with several threads. A failure is
    // remembered too: every later call then returns null.
    static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return curl_ready ? curl_easy_init() : nullptr;
}

// One easy handle with the settings every transfer shares, and the state its callbacks keep. The body sink
// gets each piece curl delivers, with the transfer to ask for the reply's status and length; what it throws
// is kept and thrown again once curl has returned.
class Transfer {
public:
    using Sink = std::function<void(const Transfer& transfer, const char* data, size_t size)>;

    // The handle is made by the member initialiser before this body runs, so it is checked first.
    // curl is given `this` and the error buffer, so the object must stay where it was built until
    // the transfer is over. An address without a scheme passes the check below and is left to
    // curl, which is held to the same list of schemes.
    Transfer(const Request& request, Sink sink) : request_(request), sink_(std::move(sink)) {
        if (!curl_)
            throw TransferError(TransferError::Kind::Failed,
                                QStringLiteral("impossibile inizializzare il client HTTP"));
        // For curl a connect time-out of 0 means its own long default, not "at once".
        if (request.timeout_seconds <= 0)
            throw TransferError(TransferError::Kind::TimedOut,
                                QStringLiteral("tempo massimo di %1 s: la richiesta non può partire")
                                    .arg(request.timeout_seconds));
        // curl would refuse such an address too, in words that do not say why.
        if (const QUrl address(request.url);
            address.isValid() && !address.scheme().isEmpty() && !scheme_allowed(request.schemes, address))
            throw TransferError(TransferError::Kind::Refused, refusal(request.schemes, request.url));

        url_ = request.url.toUtf8();
        const QByteArray agent = "User-Agent: " + user_agent().toUtf8();
        curl_slist* list = curl_slist_append(nullptr, agent.constData());
        for (const QByteArray& header : request.headers)
            list = curl_slist_append(list, header.constData());
        // A name with nothing after the colon takes curl's own header out. Without "Expect:" curl
        // may hold back a larger body while it waits for the server to agree.
        for (const char* header : {"Accept:", "Expect:"})
            list = curl_slist_append(list, header);
        headers_.reset(list);

        CURL* h = curl_.get();
        curl_easy_setopt(h, CURLOPT_URL, url_.constData());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme_list(request.schemes));
        // Redirects are held to the same schemes, so under HttpsOnly a reply that points to http
        // ends the transfer, and perform() reports it as Refused.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme_list(request.schemes));
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        ca_file_ = QFile::encodeName(ca_bundle());
        if (!ca_file_.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.constData());
            // Clears any certificate folder curl was built with, so the chosen file replaces it
            // instead of adding to it.
            curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        }
        // Limits the connection phase only. Afterwards on_xfer watches for silence, so a long
        // transfer may go on as long as bytes keep moving.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeout_seconds));
        // Keeps curl from using signals for its time-outs, which would disturb a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_xfer);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        // Progress is off by default, and on_xfer would then never be called: neither cancelling
        // nor the silence time-out would work.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    CURL* handle() const { return curl_.get(); }

    // The status of the latest reply, 0 while none has come.
    long status() const {
        long code = 0;
        curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // The announced Content-Length of the reply being received, 0 when none.
    std::int64_t content_length() const {
        // curl gives -1 for an unknown length. This and an announced 0 both become 0, which
        // download() takes as "nothing to compare with".
        curl_off_t length = -1;
        curl_easy_getinfo(curl_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return length > 0 ? static_cast<std::int64_t>(length) : 0;
    }

    // Runs the transfer. Throws what the sink threw, or TransferError for every other failure.
    void perform() {
        // Set here because the clock's zero point would look like a very long silence at the first
        // on_xfer call.
        last_move_ = std::chrono::steady_clock::now();
        const CURLcode code = curl_easy_perform(curl_.get());
        // Comes first: for curl a sink that threw is just a failed write, and the real reason
        // would be lost.
        if (sink_error_)
            std::rethrow_exception(sink_error_);
        if (code == CURLE_OK)
            return;
        // Both stops made by on_xfer reach this point as the same curl code, so the flags tell
        // them apart.
        if (cancelled_)
            throw TransferError(TransferError::Kind::Cancelled, QStringLiteral("richiesta interrotta"));
        if (timed_out_ || code == CURLE_OPERATION_TIMEDOUT)
            throw TransferError(TransferError::Kind::TimedOut,
                                QStringLiteral("nessuna risposta da %1 entro %2 s")
                                    .arg(request_.url)
                                    .arg(request_.timeout_seconds));
        if (code == CURLE_UNSUPPORTED_PROTOCOL) {
            char* target = nullptr;
            // The address curl was at last, which after a redirect can differ from the requested
            // one.
            curl_easy_getinfo(curl_.get(), CURLINFO_EFFECTIVE_URL, &target);
            throw TransferError(TransferError::Kind::Refused,
                                refusal(request_.schemes, target ? QString::fromUtf8(target) : request_.url));
        }
        // curl does not fill the buffer for every error; the general text for the code stands in
        // then.
        const QString text =
            *error_ ? QString::fromUtf8(error_) : QString::fromUtf8(curl_easy_strerror(code));
        throw TransferError(TransferError::Kind::Failed, text.trimmed());
    }

private:
    // An exception must not pass through curl's C code, so it is caught here and kept for
    // perform().
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        try {
            self->sink_(*self, data, bytes);
        } catch (...) {
            self->sink_error_ = std::current_exception();
            return 0; // anything but `bytes` stops the transfer
        }
        return bytes;
    }

    // curl calls it at least once a second: it stops the transfer when asked, or when no byte has moved in
    // either direction for the time-out (curl's own low-speed limit averages over several seconds, so an
    // answer that never comes after a sent body would be waited for longer).
    static int on_xfer(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto* self = static_cast<Transfer*>(user);
        // Asked before the time-out, so a cancelled transfer that has also gone silent is reported
        // as cancelled.
        if (self->request_.cancel && self->request_.cancel->load()) {
            self->cancelled_ = true;
            return 1;
        }
        const auto now = std::chrono::steady_clock::now();
        // Tests for a difference, not for growth, so a counter that starts again also counts as
        // movement. With a time-out of 30 s and the last byte seen at 12 s, the first call from 42
        // s on stops the transfer.
        if (down != self->last_down_ || up != self->last_up_) {
            self->last_down_ = down;
            self->last_up_ = up;
            self->last_move_ = now;
        } else if (now - self->last_move_ >= std::chrono::seconds(self->request_.timeout_seconds)) {
            self->timed_out_ = true;
            return 1;
        }
        return 0;
    }

    // Only a reference: the request, with its cancel flag and time-out, must live until perform()
    // returns.
    const Request& request_;
    Sink sink_;
    std::unique_ptr<CURL, void (*)(CURL*)> curl_{new_handle(), curl_easy_cleanup};
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers_{nullptr, curl_slist_free_all};
    QByteArray url_;
    QByteArray ca_file_;
    char error_[CURL_ERROR_SIZE] = {};
    // Set by on_body, thrown again by perform().
    std::exception_ptr sink_error_;
    bool cancelled_ = false;
    bool timed_out_ = false;
    std::chrono::steady_clock::time_point last_move_;
    curl_off_t last_down_ = 0;
    curl_off_t last_up_ = 0;
};

} // namespace

// The text is stored as UTF-8, so what() must be read as such.
TransferError::TransferError(Kind kind, const QString& message, long status)
    : std::runtime_error(message.toStdString()), kind_(kind), status_(status) {}

// The status is returned without being judged, so a 404 comes back with its body. The limit is
// checked before a piece is added: with a limit of 10 and 8 bytes held, 2 more fit and 3 throw
// TooLarge.
Reply fetch(const Request& request, qsizetype max_body_bytes) {
    Reply reply;
    Transfer transfer(request, [&](const Transfer&, const char* data, size_t size) {
        if (reply.body.size() + static_cast<qsizetype>(size) > max_body_bytes)
            throw TransferError(TransferError::Kind::TooLarge,
                                QStringLiteral("la risposta del server supera %1 byte").arg(max_body_bytes));
        reply.body.append(data, static_cast<qsizetype>(size));
    });
    transfer.perform();
    reply.status = transfer.status();
    return reply;
}

// A redirect that was not followed fails here too, as 3xx is outside the range.
void require_success(long status) {
    if (status < 200 || status > 299)
        throw TransferError(TransferError::Kind::Status,
                            QStringLiteral("il server ha risposto con lo stato HTTP %1").arg(status), status);
}

// The reply's body is taken and dropped; the caller judges the returned status.
long post(const Request& request, const QByteArray& body) {
    Transfer transfer(request, [](const Transfer&, const char*, size_t) {});
    CURL* h = transfer.handle();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer and does not copy the bytes, so `body` must stay unchanged until
    // perform() returns. The explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    transfer.perform();
    return transfer.status();
}

// Writes the body to `file`, which must already be open for writing; it is neither closed nor
// removed here, and after a failure it keeps what was written. chunk_bytes must be above 0, or the
// inner loop would not move on.
std::int64_t download(const Request& request, QFile& file, qint64 chunk_bytes, const Progress& progress) {
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool head_seen = false;
    Transfer transfer(request, [&](const Transfer& self, const char* data, size_t size) {
        if (!head_seen) {
            // Checked at the first piece, before any write, so the body of an error reply never
            // gets into the file.
            require_success(self.status());
            total = self.content_length();
            head_seen = true;
        }
        size_t offset = 0;
        while (offset < size) {
            // curl cannot call on_xfer while this sink is running, so the flag is also looked at
            // between chunks.
            if (request.cancel && request.cancel->load())
                throw TransferError(TransferError::Kind::Cancelled, QStringLiteral("richiesta interrotta"));
            // A piece of 10000 bytes with chunks of 4096 is written as 4096, 4096 and 1808, with
            // progress reported after each; `total` is 0 there when no length was announced.
            const auto n =
                static_cast<qint64>(std::min<size_t>(static_cast<size_t>(chunk_bytes), size - offset));
            if (file.write(data + offset, n) != n)
                throw TransferError(
                    TransferError::Kind::Write,
                    QStringLiteral("impossibile scrivere '%1': %2").arg(file.fileName(), file.errorString()));
            offset += static_cast<size_t>(n);
            done += n;
            if (progress)
                progress(done, total);
        }
    });
    // curl treats the size as a wish, so the sink still cuts the pieces itself.
    curl_easy_setopt(transfer.handle(), CURLOPT_BUFFERSIZE, static_cast<long>(chunk_bytes));
    transfer.perform();
    // A reply without a body never calls the sink, so its status is checked here.
    require_success(transfer.status());
    // A body cut short is not a download, even when the connection closed cleanly.
    if (total > 0 && done != total)
        throw TransferError(TransferError::Kind::Failed,
                            QStringLiteral("risposta incompleta: %1 byte di %2").arg(done).arg(total));
    // QFile buffers what it is given, so a full disk may show up only now.
    if (!file.flush())
        throw TransferError(
            TransferError::Kind::Write,
            QStringLiteral("impossibile scrivere '%1': %2").arg(file.fileName(), file.errorString()));
    return done;
}

// Applies to transfers created afterwards; an empty path leaves curl's own certificate settings in
// place.
void set_ca_bundle(const QString& pem_file) {
    QMutexLocker lock(&ca_bundle_mutex());
    ca_bundle_storage() = pem_file;
}

} // namespace velarion::http
