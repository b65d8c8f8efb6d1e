// Component downloads: one HTTP GET into one file, three attempts, progress per chunk, cooperative
// cancellation; and the SHA-256 check of a downloaded file. Part of the model store module.

#include "core/models_manager_download.h"

#include "core/utils/http_transfer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace velarion {

namespace {

constexpr int kAttempts = 3;
constexpr int kTimeoutSeconds = 30;
constexpr qint64 kChunk = 65536;
const char* const kCancelled = "Download annullato dall'utente";

// A null flag means that the caller offers no way to cancel.
bool cancel_set(const std::atomic<bool>* flag) {
    return flag && flag->load();
}

// One attempt: the whole body into `tmp_path`, then renamed over `dest`. Throws http::TransferError for what
// the next attempt may overcome (network, status, file), or what the progress callback threw.
void attempt(const QString& url, const QString& dest, const QString& tmp_path,
             const ProgressCallback& on_progress, const std::atomic<bool>* cancel) {
    QFile file(tmp_path);
    // Truncating makes every attempt start from byte zero; a partial body is not resumed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw http::TransferError(
            http::TransferError::Kind::Write,
            QStringLiteral("impossibile scrivere '%1': %2").arg(tmp_path, file.errorString()));
    http::Request request;
    request.url = url;
    request.timeout_seconds = kTimeoutSeconds;
    // The transfer gets the flag as well, because the loop in download_with_progress() looks at it
    // only before an attempt.
    request.cancel = cancel;
    http::download(request, file, kChunk, on_progress);
    // QFile may still hold the last bytes in its buffer, so the close has to come before the
    // rename.
    file.close();
    // The C function is used because it replaces an existing destination, which QFile::rename()
    // refuses to do. The temporary file lies in the same folder, so the rename does not have to
    // cross file systems.
    if (::rename(QFile::encodeName(tmp_path).constData(), QFile::encodeName(dest).constData()) != 0)
        throw http::TransferError(http::TransferError::Kind::Write,
                                  QStringLiteral("impossibile spostare il download in '%1': %2")
                                      .arg(dest, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

void download_with_progress(const QString& url, const QString& dest_path, const ProgressCallback& on_progress,
                            const std::atomic<bool>* cancel_event) {
    const QString dir = QFileInfo(dest_path).absolutePath();
    if (!QDir().mkpath(dir))
        throw std::runtime_error(
            QStringLiteral("[Errno 13] cannot create folder: '%1'").arg(dir).toStdString());
    // The name is derived from the destination alone, so two simultaneous downloads to one
    // destination would share this file.
    const QString tmp_path = dest_path + QStringLiteral(".tmp");

    std::string last_error;
    std::exception_ptr last_failure;
    for (int n = 1; n <= kAttempts; ++n) {
        // The flag is read again after each wait. A cancellation during the wait is therefore
        // noticed only when the sleep ends, up to 3 seconds later.
        if (cancel_set(cancel_event)) {
            QFile::remove(tmp_path);
            throw std::runtime_error(kCancelled);
        }
        try {
            attempt(url, dest_path, tmp_path, on_progress, cancel_event);
            return;
        } catch (const http::TransferError& e) {
            QFile::remove(tmp_path);
            // A cancelled transfer ends the download with the same text as a cancellation between
            // attempts, so callers see one message for both.
            if (e.kind() == http::TransferError::Kind::Cancelled)
                throw std::runtime_error(kCancelled);
            last_error = e.what();
            // The exception pointer keeps the error alive after the handler ends, so that it can
            // be nested in the final one.
            last_failure = std::current_exception();
        } catch (const std::runtime_error&) {
            // A std::runtime_error from the callback stops the download here, while a
            // std::logic_error, for example, reaches the next handler and uses up an attempt.
            QFile::remove(tmp_path);
            throw;
        } catch (const std::exception& e) {
            // Another kind of error of the progress callback counts as a failed attempt.
            last_error = e.what();
            last_failure = std::current_exception();
            QFile::remove(tmp_path);
        }
        // The wait is 1 second after the first failure and 3 after the second; after the third
        // there is nothing left to wait for.
        if (n < kAttempts)
            std::this_thread::sleep_for(std::chrono::seconds(n == 1 ? 1 : 3));
    }
    // The loop ends normally only after a stored failure, so the pointer is not null. Rethrowing
    // makes that failure the current exception, which std::throw_with_nested() needs to attach it.
    try {
        std::rethrow_exception(last_failure);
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
    // The file is hashed in blocks of 64 KiB, so memory use does not grow with the size of the
    // archive.
    while (!file.atEnd()) {
        const QByteArray block = file.read(kChunk);
        if (block.isEmpty() && file.error() != QFileDevice::NoError)
            throw std::runtime_error(QStringLiteral("'%1': %2").arg(path, file.errorString()).toStdString());
        hash.addData(block);
    }
    const QString actual = QString::fromLatin1(hash.result().toHex());
    // toHex() gives lower-case digits, so only the expected text has to be converted.
    if (actual == expected.toLower())
        return;
    throw std::runtime_error(
        QStringLiteral("Checksum SHA-256 non valido per %1.\n  Atteso:  %2\n  Trovato: %3")
            .arg(QFileInfo(path).fileName(), expected, actual)
            .toStdString());
}

} // namespace velarion
