#include "core/utils/workers.h"

#include <QThread>

#include <algorithm>

namespace velarion {

int parse_workers(const QByteArray& value, int fallback) {
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    return ok && n >= 1 ? n : fallback;
}

int workers() {
    return parse_workers(qgetenv("VELARION_WORKERS"), std::max(1, QThread::idealThreadCount()));
}

} // namespace velarion
