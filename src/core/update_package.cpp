// The update package: download over https, the detached Ed25519 signature and its check, the hand-over.
#include "core/update_package.h"

#include "config/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace velarion::updates {

namespace {

// A ".sig" reply longer than this is not a signature; reading it whole would only waste memory.
constexpr qsizetype kMaxSignatureReplyBytes = 4096;

const QString kNoKeyMessage = QStringLiteral(
    "Nessuna chiave pubblica configurata per verificare gli aggiornamenti (UPDATE_PUBLIC_KEY): "
    "il pacchetto non viene installato.");
// Used both for text that does not decode and for a key that decodes but is of another type.
const QString kBadKeyMessage = QStringLiteral(
    "La chiave pubblica degli aggiornamenti (UPDATE_PUBLIC_KEY) non è una chiave Ed25519 valida.");
const QString kMismatchMessage = QStringLiteral("La firma del pacchetto non corrisponde: il file è stato "
                                                "alterato o non proviene dall'editore di Velarion.");

using PublicKey = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

// The configured key as OpenSSL's: base64 (surrounding blanks ignored) of a DER SubjectPublicKeyInfo that
// holds an Ed25519 key and nothing after it.
PublicKey read_public_key(const QString& text) {
    // A value of blanks only is treated as no key at all and gets its own message.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw PackageVerificationError(kNoKeyMessage.toStdString());
    // With the abort option a character outside the base64 alphabet makes decoding fail instead of
    // being skipped. toLatin1() turns characters beyond Latin-1 into "?", which fails the same
    // way.
    const auto decoded =
        QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& bytes = decoded.decoded;
    if (!decoded || bytes.isEmpty())
        throw PackageVerificationError(kBadKeyMessage.toStdString());
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = cursor + bytes.size();
    // d2i_PUBKEY moves `cursor` past what it has read, which is why the end is remembered
    // beforehand. The new key belongs to the unique_ptr, so the throw below frees it.
    PublicKey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(bytes.size())), EVP_PKEY_free);
    // A cursor short of the end means extra bytes after the key. The type test comes last because
    // it needs a key that was read.
    if (!key || cursor != end || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw PackageVerificationError(kBadKeyMessage.toStdString());
    return key;
}

// Ed25519 signs the whole message at once (OpenSSL 3.0 has no streaming form): the file is mapped, not read
// into memory.
void check_signature(const PublicKey& key, const QString& package_path, const QByteArray& signature) {
    // Checked before the file is opened. The signature is raw bytes, so a hex or base64 text of
    // it, or one with a newline added, has the wrong length and is refused.
    if (signature.size() != kSignatureBytes)
        throw PackageVerificationError(
            QStringLiteral("La firma del pacchetto non è valida: attesi %1 byte, ricevuti %2.")
                .arg(kSignatureBytes)
                .arg(signature.size())
                .toStdString());
    // The mapping made below belongs to this object, which therefore has to live until the
    // verification is done.
    QFile file(package_path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("impossibile leggere il pacchetto '%1': %2")
                                     .arg(package_path, file.errorString())
                                     .toStdString());
    const qint64 size = file.size();
    static const unsigned char empty = 0;
    // A file of length 0 cannot be mapped; it gets a valid pointer with size 0 instead, so that an
    // empty file is still judged by its signature.
    const unsigned char* data = size > 0 ? file.map(0, size) : &empty;
    QByteArray contents;
    // Where mapping fails, the file is read into memory instead. `contents` is declared outside
    // this block because `data` points into it until the check ends.
    if (!data) {
        contents = file.readAll();
        // A shorter read would have the signature checked against part of the file, so it is
        // reported as a read error and not as a mismatch.
        if (contents.size() != size)
            throw std::runtime_error(QStringLiteral("impossibile leggere il pacchetto '%1': %2")
                                         .arg(package_path, file.errorString())
                                         .toStdString());
        data = reinterpret_cast<const unsigned char*>(contents.constData());
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL accepts no
    // separate digest for it. Each result is compared with 1, since these calls can also return
    // negative values on errors, which would count as true.
    const bool verified =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()), data, static_cast<size_t>(size)) == 1;
    if (!verified)
        throw PackageVerificationError(kMismatchMessage.toStdString());
}

// Results are ignored: the signature file often does not exist yet when a download fails. The two
// files go together so that no signature stays behind for a later package at the same path.
void remove_package(const QString& package_path) {
    QFile::remove(package_path);
    QFile::remove(signature_path(package_path));
}

// Package and signature requests are both built here, so they share the https rule, the timeout
// and the cancel flag. The request keeps the flag's address, so the flag must outlive it.
http::Request package_request(const QString& url, const std::atomic<bool>& cancel, int timeout_seconds) {
    http::Request request;
    request.url = url;
    request.schemes = http::Schemes::HttpsOnly;
    request.timeout_seconds = timeout_seconds;
    request.cancel = &cancel;
    return request;
}

// The published signature of the package at `url`. Throws PackageVerificationError when it cannot be had,
// http::TransferError when the request was cancelled.
QByteArray fetch_signature(const QString& url, const std::atomic<bool>& cancel, int timeout_seconds) {
    const QString address = signature_url(url);
    try {
        const http::Reply reply =
            http::fetch(package_request(address, cancel, timeout_seconds), kMaxSignatureReplyBytes);
        // Inside the try, so that a TransferError raised for the status is reported as a missing
        // signature, just like a failed connection.
        http::require_success(reply.status);
        return reply.body;
    } catch (const http::TransferError& e) {
        // Cancellation must keep its type: download_package turns it into
        // DownloadResult::Cancelled, whereas a PackageVerificationError would make it delete the
        // package.
        if (e.kind() == http::TransferError::Kind::Cancelled)
            throw;
        throw PackageVerificationError(QStringLiteral("Impossibile scaricare la firma del pacchetto (%1): %2")
                                           .arg(address, QString::fromUtf8(e.what()))
                                           .toStdString());
    }
}

void write_signature(const QString& package_path, const QByteArray& signature) {
    QFile file(signature_path(package_path));
    // QFile buffers what is written, so a full disk may show only at the flush; without it the
    // error would pass unnoticed when the file closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(signature) != signature.size() ||
        !file.flush())
        throw std::runtime_error(QStringLiteral("impossibile scrivere il file '%1': %2")
                                     .arg(file.fileName(), file.errorString())
                                     .toStdString());
}

QByteArray read_kept_signature(const QString& package_path) {
    QFile file(signature_path(package_path));
    // Reported as a verification error: a package without its kept signature is treated by
    // hand_over_package like one that does not match.
    if (!file.open(QIODevice::ReadOnly))
        throw PackageVerificationError(
            QStringLiteral("La firma del pacchetto non si trova accanto al file: %1")
                .arg(file.fileName())
                .toStdString());
    // The limit bounds the memory used. A longer file is cut to 4096 bytes, which check_signature
    // still refuses because it accepts exactly 64.
    return file.read(kMaxSignatureReplyBytes);
}

} // namespace

QString configured_public_key() {
    return current_config()->update.public_key;
}

QString signature_url(const QString& download_url) {
    return download_url + QStringLiteral(".sig");
}

QString signature_path(const QString& package_path) {
    return package_path + QStringLiteral(".sig");
}

void verify_package(const QString& package_path, const QByteArray& signature, const QString& public_key) {
    // The key is read before check_signature starts, so an unusable key is reported even when the
    // package file is missing.
    check_signature(read_public_key(public_key), package_path, signature);
}

DownloadResult download_package(const QString& url, const QString& dest_path, const http::Progress& progress,
                                const std::atomic<bool>& cancel, const QString& public_key,
                                int timeout_seconds) {
    // Without a usable key no package could ever be installed: nothing is downloaded.
    const PublicKey key = read_public_key(public_key);
    // From here an earlier file at this path is lost, since opening truncates it. A failure to
    // open lies outside the try, so nothing is removed in that case.
    QFile file(dest_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(QStringLiteral("impossibile creare il file '%1': %2")
                                     .arg(dest_path, file.errorString())
                                     .toStdString());
    try {
        http::download(package_request(url, cancel, timeout_seconds), file, kChunkBytes, progress);
        // Closing writes out buffered data; check_signature opens the path anew and must find the
        // whole file there.
        file.close();
        const QByteArray signature = fetch_signature(url, cancel, timeout_seconds);
        check_signature(key, dest_path, signature);
        // Kept only after the check has passed. If writing it fails, the last handler removes the
        // package too, so Completed implies that both files exist.
        write_signature(dest_path, signature);
    } catch (const http::TransferError& e) {
        file.close();
        // Reached from either request. When the signature request was the one cancelled, the
        // package may be complete, but this call has neither checked it nor stored a signature.
        if (e.kind() == http::TransferError::Kind::Cancelled)
            return DownloadResult::Cancelled;
        remove_package(dest_path);
        throw;
    } catch (...) {
        // Takes the remaining failures, among them a mismatch, an unwritable signature file and
        // exceptions from `progress`; each is passed on unchanged after the clean-up.
        file.close();
        remove_package(dest_path);
        throw;
    }
    return DownloadResult::Completed;
}

void open_with_desktop_handler(const QString& package_path) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        throw std::runtime_error(
            "xdg-open non trovato: nessun programma del desktop può aprire il pacchetto");
    QProcess process;
    process.setProgram(program);
    // An absolute path begins with "/": the opener cannot take it for an option.
    process.setArguments({QFileInfo(package_path).absoluteFilePath()});
    // The opener runs on independently, so it gets none of this program's standard streams.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Success means only that the opener was launched; what it does with the package afterwards is
    // not reported back.
    if (!process.startDetached())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(program, process.errorString()).toStdString());
}

HandOver hand_over_package(const QString& package_path, const PackageOpener& open,
                           const QString& public_key) {
    // Two separate try blocks, because the outcomes differ: a failed check deletes the files, a
    // failed opener leaves them so that the user can still open the package. A default
    // `public_key` is evaluated by the caller, so errors from the configuration are not caught
    // here.
    try {
        verify_package(package_path, read_kept_signature(package_path), public_key);
    } catch (const std::exception& e) {
        // Any exception ends here, so a package that merely cannot be read is removed as well and
        // reported as NotVerified.
        remove_package(package_path);
        return {HandOver::Outcome::NotVerified, QString::fromUtf8(e.what())};
    }
    try {
        // An empty PackageOpener throws std::bad_function_call, which also ends as NotStarted.
        open(package_path);
    } catch (const std::exception& e) {
        return {HandOver::Outcome::NotStarted, QString::fromUtf8(e.what())};
    }
    return {HandOver::Outcome::Started, QString()};
}

} // namespace velarion::updates
