/*
 * Hands Poppler a callback that looks up the logger for each message and writes it there at debug
 * level.
 */
#include "core/document_readers/poppler_messages.h"

#include "core/utils/logging.h"

#include <QString>
#include <QVariant>

#include <poppler-qt6.h>

#include <mutex>

namespace velarion {

void route_poppler_messages() {
    static std::once_flag once;
    // Threads racing on the first call wait here until the handler is set.
    std::call_once(once, [] {
        Poppler::setDebugErrorFunction(
            [](const QString& message, const QVariant&) {
                logging::get_logger(QStringLiteral("velarion.poppler"))
                    .debug(QStringLiteral("poppler: ") + message);
            },
            QVariant());
    });
}

} // namespace velarion
