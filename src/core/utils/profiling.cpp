/*
 * Logs how long start-up steps take. Each mark reads the clock once, derives both times from that
 * reading and logs at INFO, so no line appears while the root level is still the default Warning.
 */
#include "core/utils/profiling.h"

#include "core/utils/logging.h"

#include <chrono>

namespace velarion {

namespace {

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

logging::Logger& startup_logger() {
    return logging::get_logger(QStringLiteral("velarion.startup"));
}

} // namespace

StartupProfiler& StartupProfiler::instance() {
    static StartupProfiler profiler(monotonic_seconds);
    return profiler;
}

// The initialisers depend on the order of the fields in the class: clock_ must be set before it is
// called for start_time_.
StartupProfiler::StartupProfiler(Clock clock)
    : clock_(std::move(clock)), start_time_(clock_()), last_mark_(start_time_) {}

QString StartupProfiler::mark_message(double total_seconds, double delta_seconds, const QString& step_name) {
    return QStringLiteral("[PROFILING] ") + QString::number(total_seconds, 'f', 3) + QStringLiteral("s (+") +
           QString::number(delta_seconds, 'f', 3) + QStringLiteral("s) - ") + step_name;
}

void StartupProfiler::mark(const QString& step_name) {
    // With a start at 10.0 and the last mark at 10.5, a reading of 12.0 gives total 2.0 and delta
    // 1.5.
    const double now = clock_();
    const double total = now - start_time_;
    const double delta = now - last_mark_;
    last_mark_ = now;
    startup_logger().info(mark_message(total, delta, step_name));
}

} // namespace velarion
