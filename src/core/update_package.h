#pragma once
// The update package: its streamed download over https, the publisher's detached Ed25519 signature (the
// download address with ".sig" appended) checked with OpenSSL against the configured public key, and the
// hand-over of a verified package to the desktop's handler for it (the software installer). A package that
// does not verify is never handed over, and without a key none is. Everything here may be called from any
// thread.

#include "core/update_check.h"
#include "core/utils/http_transfer.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace velarion::updates {

// The package is written in chunks of at most this many bytes.
inline constexpr std::int64_t kChunkBytes = 8192;
// The length of an Ed25519 signature, the whole content of a ".sig" file.
inline constexpr qsizetype kSignatureBytes = 64;

// A package that cannot be trusted: no key configured, a key that is not an Ed25519 public key, a signature
// that is missing, malformed or does not match. what() is the Italian sentence shown to the user.
class PackageVerificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// UPDATE_PUBLIC_KEY of the typed configuration; empty when none is configured. Throws what building the
// configuration throws.
QString configured_public_key();

// Where the package's signature is published: `download_url` with ".sig" appended.
QString signature_url(const QString& download_url);
// Where a downloaded package's signature is kept for the check before the hand-over: beside the package,
// `package_path` with ".sig" appended.
QString signature_path(const QString& package_path);

// Returns when `signature` is the Ed25519 signature of the whole file at `package_path` by `public_key`
// (base64 of its DER SubjectPublicKeyInfo). Throws PackageVerificationError otherwise (also for an empty
// key), std::runtime_error when the file cannot be read.
void verify_package(const QString& package_path, const QByteArray& signature, const QString& public_key);

enum class DownloadResult { Completed, Cancelled };

// Downloads `url` into `dest_path` (created or truncated) in chunks of at most kChunkBytes with `progress`
// after each non-empty chunk, then its signature from signature_url(url), and checks the file against it.
// Both requests are https only, also after redirects, and take `timeout_seconds` for connecting and for each
// wait for data.
// - Completed: the package verified; its signature is kept at signature_path(dest_path).
// - Cancelled: `cancel` was set before a chunk or while a request waited; what was written stays as it is.
// - Every failure removes the package and throws: PackageVerificationError (an unusable key, before any
//   request; a missing or wrong signature), http::TransferError (the package's transfer, the file written),
//   std::runtime_error (the file cannot be created or read), or what `progress` threw.
DownloadResult download_package(const QString& url, const QString& dest_path, const http::Progress& progress,
                                const std::atomic<bool>& cancel,
                                const QString& public_key = configured_public_key(),
                                int timeout_seconds = kDownloadTimeoutSeconds);

// Opens a package with the desktop's handler as an independent process, not waited for; throws
// std::runtime_error with the reason when it cannot be started.
using PackageOpener = std::function<void(const QString& package_path)>;

// The desktop's handler: xdg-open started detached, the package's absolute path as its one argument.
void open_with_desktop_handler(const QString& package_path);

struct HandOver {
    enum class Outcome {
        Started,     // the package went to the opener
        NotVerified, // the check before the hand-over failed: the package and its signature were removed
        NotStarted,  // verified, but the opener failed: the package stays where it is
    };
    Outcome outcome = Outcome::NotStarted;
    QString error; // why, when not Started
};

// Checks the package at `package_path` once more against its kept signature and `public_key`, immediately
// before handing it to `open`. A package that fails is removed and never opened.
HandOver hand_over_package(const QString& package_path, const PackageOpener& open = open_with_desktop_handler,
                           const QString& public_key = configured_public_key());

} // namespace velarion::updates
