#pragma once
// Start-up timing marks: at each milestone a line on the logger "velarion.startup" with the seconds since
// the profiler was made and since the previous mark, so slow start-up steps show in the diagnostic log.

#include <QString>

#include <functional>

namespace velarion {

class StartupProfiler {
public:
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    // The process-wide profiler; its first use is time zero. Later calls return the same object and do not
    // reset it.
    static StartupProfiler& instance();

    // A profiler of its own on the given clock (tests drive time through it).
    explicit StartupProfiler(Clock clock);

    // Logs "[PROFILING] <total>s (+<delta>s) - <step_name>" at INFO, both times with three decimals.
    void mark(const QString& step_name);

    double start_time() const { return start_time_; }
    double last_mark() const { return last_mark_; }

    // The message of one mark.
    static QString mark_message(double total_seconds, double delta_seconds, const QString& step_name);

private:
    Clock clock_;
    double start_time_;
    double last_mark_;
};

} // namespace velarion
