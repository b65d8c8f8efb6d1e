/*
 * Works out a worker count from VELARION_WORKERS or the ideal thread count, capped by a per-thread
 * limit that WorkerLimit sets and its destructor puts back.
 */
#include "core/utils/workers.h"

#include <QThread>

#include <algorithm>

namespace velarion {

namespace {

thread_local int t_limit = 0; // 0: none

} // namespace

int parse_workers(const QByteArray& value, int fallback) {
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    return ok && n >= 1 ? n : fallback;
}

int workers() {
    const int n = parse_workers(qgetenv("VELARION_WORKERS"), std::max(1, QThread::idealThreadCount()));
    return t_limit > 0 ? std::min(n, t_limit) : n;
}

WorkerLimit::WorkerLimit(int limit) : previous_(t_limit) {
    const int wanted = std::max(1, limit);
    // Nesting can only tighten: inside a limit of 4, asking for 8 keeps 4.
    t_limit = previous_ > 0 ? std::min(previous_, wanted) : wanted;
}

WorkerLimit::~WorkerLimit() {
    t_limit = previous_;
}

} // namespace velarion
