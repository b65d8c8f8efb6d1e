#pragma once
// Component downloads of the model store: one HTTP GET into one file with three attempts, progress per
// chunk and cooperative cancellation; and the SHA-256 check of a downloaded file.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace velarion {

// (bytes written in the current attempt, announced Content-Length or 0).
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

// Downloads `url` into `dest_path` through "<dest_path>.tmp", renamed over the destination only when the
// whole body of a 2xx response has arrived. Three attempts (waits of 1 and 3 s); a runtime error from the
// callback or a cancellation ends at once with std::runtime_error ("Download annullato dall'utente" for the
// latter); after three transfer errors std::runtime_error "Errore durante il download di <url> dopo 3
// tentativi: <last error>" with the last error nested. No temporary file remains after a failure and an
// existing destination is untouched. Only http and https addresses, TLS verified, redirects followed.
void download_with_progress(const QString& url, const QString& dest_path,
                            const ProgressCallback& on_progress = {},
                            const std::atomic<bool>* cancel_event = nullptr);

// Throws std::runtime_error "Checksum SHA-256 non valido per <name>.\n  Atteso:  <expected>\n  Trovato:
// <hex>" unless the file's digest equals `expected` (letter case ignored). A file that cannot be read throws
// the file-system error.
void verify_sha256(const QString& path, const QString& expected);

} // namespace velarion
