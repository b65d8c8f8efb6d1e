/*
 * Formats the local time from a single clock reading, so that seconds and microseconds belong to
 * the same instant.
 */
#include "core/utils/timestamp.h"

#include <QDateTime>

#include <chrono>

namespace velarion {

QString iso_timestamp_now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const qint64 micros = duration_cast<microseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const qint64 fraction = micros % 1000000;
    // Zero padding keeps the place value: 42 microseconds become .000042.
    if (fraction != 0)
        text += QStringLiteral(".%1").arg(fraction, 6, 10, QLatin1Char('0'));
    return text;
}

} // namespace velarion
