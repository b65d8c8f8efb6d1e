/*
 * Checks the text layout of a log record and the way records travel from a named logger to its own
 * handlers and to the root's. Root level and root handlers are shared by the whole process, so
 * each test sets the level and removes the handlers it added.
 */
#include "core/utils/logging.h"

#include <gtest/gtest.h>

using namespace velarion::logging;

TEST(Logging, RecordLineLayout) {
    EXPECT_EQ(format_record({Level::Info, "core.x", "hello"}), QStringLiteral("INFO  core.x  hello"));
    EXPECT_EQ(format_record({Level::Warning, "a", ""}), QStringLiteral("WARNING  a  "));
    EXPECT_EQ(level_name(Level::Critical), QStringLiteral("CRITICAL"));
}

TEST(Logging, RootLevelFiltersAndHandlersSeeRecords) {
    configure_root(Level::Info);
    std::vector<Record> seen;
    const int id = add_root_handler([&](const Record& r) { seen.push_back(r); });
    Logger& log = get_logger("test.logger");
    EXPECT_EQ(&log, &get_logger("test.logger"));
    log.debug("dropped");
    log.info("kept");
    int own = 0;
    // Only "boom" is logged while this handler is attached, so it counts 1, whereas the root
    // handler sees "kept", "boom" and "after".
    const int own_id = log.add_handler([&](const Record&) { ++own; });
    log.error("boom");
    log.remove_handler(own_id);
    log.warning("after");
    // The handler refers to a local vector and must be gone before the test returns, as the logger
    // lives on.
    remove_root_handler(id);
    log.info("not seen");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, QStringLiteral("kept"));
    EXPECT_EQ(seen[1].level, Level::Error);
    EXPECT_EQ(seen[2].logger, QStringLiteral("test.logger"));
    EXPECT_EQ(own, 1);
}

TEST(Logging, AConsoleCopyReachesOnlyTheRoot) {
    configure_root(Level::Info);
    std::vector<Record> root, own;
    const int root_id = add_root_handler([&](const Record& r) { root.push_back(r); });
    Logger& log = get_logger("test.console_copy");
    const int own_id = log.add_handler([&](const Record& r) { own.push_back(r); });
    // The first text goes to the logger's own handlers and the second replaces it for the root's.
    log.log(Level::Info, "value Mario Rossi", "value ***");
    log.remove_handler(own_id);
    remove_root_handler(root_id);
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(own[0].message, QStringLiteral("value Mario Rossi"));
    EXPECT_EQ(root[0].message, QStringLiteral("value ***"));
    EXPECT_EQ(root[0].logger, QStringLiteral("test.console_copy"));
}
