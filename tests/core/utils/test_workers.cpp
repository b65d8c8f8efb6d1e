// The workers knob: VELARION_WORKERS read as a whole number from 1 up, the machine's cores otherwise.

#include "core/utils/workers.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using velarion::parse_workers;

TEST(Workers, ParsesWholeNumbersFromOneUp) {
    // No listed text stands for 5, so a 5 in the result can only be the fallback. Blanks around a
    // number are ignored, but the rest must be decimal digits throughout: "4x" does not give 4,
    // nor "0x10" 16. The eleven-digit value does not fit a 32-bit int.
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"1", 1},   {"8", 8},  {" 3 ", 3}, {"\t12\n", 12}, {"", 5},   {"0", 5},           {"-2", 5},
        {"abc", 5}, {"4x", 5}, {"2.5", 5}, {"0x10", 5},    {"  ", 5}, {"99999999999", 5}, {"007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_workers(QByteArray(c.value), 5), c.expected) << '"' << c.value << '"';
}

TEST(Workers, ReadsTheEnvironmentAtEveryCall) {
    const QByteArray saved = qgetenv("VELARION_WORKERS");
    // qgetenv returns an empty array both for an unset and for an empty variable, so this flag is
    // needed to restore the right one.
    const bool had = qEnvironmentVariableIsSet("VELARION_WORKERS");
    qputenv("VELARION_WORKERS", "3");
    EXPECT_EQ(velarion::workers(), 3);
    qputenv("VELARION_WORKERS", "none");
    EXPECT_EQ(velarion::workers(), std::max(1, QThread::idealThreadCount()));
    qunsetenv("VELARION_WORKERS");
    EXPECT_EQ(velarion::workers(), std::max(1, QThread::idealThreadCount()));
    if (had)
        qputenv("VELARION_WORKERS", saved);
}

// A WorkerLimit lasts as long as its scope, and nested limits can only lower the count: 20 inside
// 3 stays 3, and 0 still leaves one worker.
TEST(Workers, ALimitHoldsOnItsOwnThreadOnlyAndNeverWidens) {
    const QByteArray saved = qgetenv("VELARION_WORKERS");
    const bool had = qEnvironmentVariableIsSet("VELARION_WORKERS");
    qputenv("VELARION_WORKERS", "8");
    {
        const velarion::WorkerLimit outer(3);
        EXPECT_EQ(velarion::workers(), 3);
        {
            const velarion::WorkerLimit wider(20);
            EXPECT_EQ(velarion::workers(), 3);
            const velarion::WorkerLimit none(0);
            EXPECT_EQ(velarion::workers(), 1);
        }
        EXPECT_EQ(velarion::workers(), 3);
        int other = 0;
        // The new thread is not under this thread's limit and sees the 8 from the environment.
        // Joining first makes the value ready to read.
        std::thread([&] { other = velarion::workers(); }).join();
        EXPECT_EQ(other, 8);
    }
    EXPECT_EQ(velarion::workers(), 8);
    if (had)
        qputenv("VELARION_WORKERS", saved);
    else
        qunsetenv("VELARION_WORKERS");
}
