/*
 * Builds the message from the error number, the system's text for it and the path.
 */
#include "core/utils/os_error.h"

#include <cstring>

namespace velarion {

// Text and path go in through one arg call, so a "%1" within the path is not taken for a
// placeholder.
OsError::OsError(int error_number_, const QString& path)
    : std::runtime_error(QStringLiteral("[Errno %1] %2: '%3'")
                             .arg(error_number_)
                             .arg(QString::fromLocal8Bit(std::strerror(error_number_)), path)
                             .toStdString()),
      error_number(error_number_) {}

} // namespace velarion
