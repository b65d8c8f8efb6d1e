#pragma once
// A time budget shared by the steps of one piece of work (reading a PDF, recognising its pages): the point
// in time it ends and its length, which the message names when it is exceeded.

#include <QDeadlineTimer>

#include <cstdint>

namespace velarion {

struct TimeBudget {
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
    std::int64_t total_ms = 0;

    static TimeBudget of_ms(std::int64_t ms) { return {QDeadlineTimer(ms), ms}; }
    static TimeBudget unlimited() { return {}; }
    bool expired() const { return deadline.hasExpired(); }
    // Milliseconds left, or -1 for a budget without end.
    std::int64_t remaining_ms() const { return deadline.isForever() ? -1 : deadline.remainingTime(); }
    // The budget's length in whole seconds, rounded up.
    std::int64_t seconds() const { return (total_ms + 999) / 1000; }
};

} // namespace velarion
