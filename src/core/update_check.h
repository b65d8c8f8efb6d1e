#pragma once
// The update service seen from the program, without widgets: its configured address, reading version texts,
// the check request and its reply, and the installer's file name. The package's download, verification and
// hand-over are in core/update_package. Everything here may be called from any thread.

#include "core/utils/http_transfer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <utility>

namespace velarion::updates {

// Operating system sent to the update service.
inline constexpr char kOsName[] = "linux";
// Seconds allowed for connecting and for each wait for data.
inline constexpr int kCheckTimeoutSeconds = 10;
inline constexpr int kDownloadTimeoutSeconds = 15;
// Name used when the address does not end in an acceptable package file name.
inline constexpr char kFallbackInstallerName[] = "velarion_update.deb";

// The update service address of this process: UPDATE_API_URL of the typed configuration (the environment,
// completed from the dotenv file); empty disables the check. Throws what building the configuration throws.
QString configured_update_api_url();

using Version = QList<std::int64_t>;

// A version text as a list of numbers: "v"/"V" removed from both ends, the text cut at its first "-", the
// rest split at "." and each part read as a decimal integer (blanks around it, a leading "+" and "_" between
// digits allowed). Throws std::invalid_argument naming the offending part.
Version parse_version(const QString& text);

// True when `latest` is strictly greater: element by element, and a list that begins the other is the
// smaller.
bool is_newer(const Version& latest, const Version& current);

// `api_url` with the query parameters variant and os appended after any query it already holds.
QString update_query_url(const QString& api_url, const QString& variant, const QString& os = kOsName);

// What a reply of the update service means for the running version.
struct UpdateReply {
    enum class Kind {
        Newer,         // an update exists: version, notes and download_url as received
        NotNewer,      // not newer, members missing, or a status other than 200
        NotComparable, // a version text could not be read; error says why
        Invalid,       // a 200 body that is not a JSON object; error says why
    };
    Kind kind = Kind::NotNewer;
    QString version;
    QString notes;
    QString download_url;
    QString error;
};

UpdateReply read_update_reply(int status, const QByteArray& body, const QString& current_version);

// GET of `url` (https only, also after redirects; TLS verified; the program's User-Agent). Every status is
// returned. Throws http::TransferError: a failed or refused request, a body over 1 MiB, or Cancelled within
// about a second of `abort` being set.
http::Reply fetch_update_info(const QString& url, const std::atomic<bool>* abort = nullptr,
                              int timeout_seconds = kCheckTimeoutSeconds);

// The file name of the installer behind `download_url`: the text after its last "/" (query and fragment
// included) when it is a plain Debian package name (letters, digits, ".", "_", "+", "~", "-", starting with a
// letter or digit, ending in ".deb"), else kFallbackInstallerName.
QString installer_file_name(const QString& download_url);

// (value, maximum) for a progress bar whose range is a signed 32-bit int: the byte counts themselves while
// the total fits, else both scaled down alike; maximum 0 (a busy bar, value 0) when no total is known.
std::pair<int, int> progress_bar_values(std::int64_t downloaded, std::int64_t total);

} // namespace velarion::updates
