/*
 * Drives the startup profiler with a clock the test sets by hand and reads back the log records
 * its marks produce. StartupRecords listens at the root for the length of a test and keeps only
 * the profiler's records. The process-wide instance runs on its own clock, so for that one only
 * identity and order are checked.
 */
#include "core/utils/profiling.h"

#include "core/utils/logging.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velarion;

namespace {

// Captures the records of the profiler's logger.
class StartupRecords {
public:
    StartupRecords() {
        logging::configure_root(logging::Level::Info);
        // The handler holds this object's address, so the object must stay where it was made until
        // the destructor has removed the handler.
        id_ = logging::add_root_handler([this](const logging::Record& r) {
            if (r.logger == QStringLiteral("velarion.startup"))
                records_.push_back(r);
        });
    }
    ~StartupRecords() { logging::remove_root_handler(id_); }
    const std::vector<logging::Record>& records() const { return records_; }

private:
    int id_ = 0;
    std::vector<logging::Record> records_;
};

} // namespace

TEST(StartupProfiler, MessageText) {
    struct Case {
        double total, delta;
        const char* step;
        const char* expected;
    };
    // Times are rounded to three decimals, not cut: 12.34567 gives 12.346 and 1.9996 gives 2.000.
    // Braces and percent signs in the step come through unchanged.
    const Case cases[] = {
        {1.5, 0.25, "Import theme completato", "[PROFILING] 1.500s (+0.250s) - Import theme completato"},
        {0.0, 0.0, "Inizio esecuzione main", "[PROFILING] 0.000s (+0.000s) - Inizio esecuzione main"},
        {12.34567, 0.0004, "x", "[PROFILING] 12.346s (+0.000s) - x"},
        {2.0, 1.9996, "a - b [c] {d} %s", "[PROFILING] 2.000s (+2.000s) - a - b [c] {d} %s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartupProfiler::mark_message(c.total, c.delta, c.step), QString(c.expected));
}

TEST(StartupProfiler, MarksMeasureFromCreationAndFromTheLastMark) {
    double now = 100.0;
    // The clock is read at creation, which fixes the start at 100.0; later changes of now are seen
    // through the reference.
    StartupProfiler profiler([&now] { return now; });
    StartupRecords capture;

    profiler.mark("first"); // right after creation: total and delta agree
    now = 101.25;
    profiler.mark("second");
    // Total is 101.5 - 100.0 = 1.5, while delta counts from the second mark: 101.5 - 101.25 =
    // 0.25.
    now = 101.5;
    profiler.mark("Lingua e configurazioni base inizializzate");

    ASSERT_EQ(capture.records().size(), 3u);
    EXPECT_EQ(capture.records()[0].message, "[PROFILING] 0.000s (+0.000s) - first");
    EXPECT_EQ(capture.records()[1].message, "[PROFILING] 1.250s (+1.250s) - second");
    EXPECT_EQ(capture.records()[2].message,
              "[PROFILING] 1.500s (+0.250s) - Lingua e configurazioni base inizializzate");
    EXPECT_EQ(capture.records()[2].level, logging::Level::Info);
    EXPECT_DOUBLE_EQ(profiler.start_time(), 100.0);
    // last_mark is a reading of the clock, not a time elapsed since the start.
    EXPECT_DOUBLE_EQ(profiler.last_mark(), 101.5);
}

TEST(StartupProfiler, TheProcessProfilerIsOneAndNeverReset) {
    StartupProfiler& first = StartupProfiler::instance();
    const double start = first.start_time();
    first.mark("uno");
    StartupProfiler& again = StartupProfiler::instance();
    EXPECT_EQ(&first, &again);
    EXPECT_DOUBLE_EQ(again.start_time(), start);
    EXPECT_GE(again.last_mark(), start);
}
