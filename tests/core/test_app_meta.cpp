/*
 * Checks how the program's version and user agent string follow from two environment variables,
 * where a non-empty VELARION_VERSION wins over APP_VERSION and "dev" stands in when neither holds
 * anything.
 */
#include "core/app_meta.h"

#include <QtGlobal>
#include <gtest/gtest.h>

using namespace velarion;

namespace {

struct VersionCase {
    const char* velarion_version; // nullptr: not set
    const char* app_version;
    const char* expected;
};

void set_or_unset(const char* name, const char* value) {
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
}

} // namespace

TEST(AppMeta, VersionSources) {
    // An empty value counts like an unset one, so "" with "1.4.2" gives "1.4.2". Spaces do not: a
    // value of three spaces wins over "1.4.2" and comes back untrimmed.
    const VersionCase cases[] = {
        {nullptr, nullptr, "dev"}, {"", "1.4.2", "1.4.2"},      {"2.0.0", "1.4.2", "2.0.0"},
        {"", "", "dev"},           {nullptr, "1.4.2", "1.4.2"}, {" 2.0 ", nullptr, " 2.0 "},
        {"   ", "1.4.2", "   "},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.velarion_version ? c.velarion_version : "<unset>") << " / "
                                        << (c.app_version ? c.app_version : "<unset>"));
        set_or_unset("VELARION_VERSION", c.velarion_version);
        set_or_unset("APP_VERSION", c.app_version);
        EXPECT_EQ(app_version_from_env(), QString(c.expected));
        EXPECT_EQ(user_agent(), "Velarion/" + QString(c.expected));
    }
    // Environment variables belong to the whole process, so they are cleared for the tests that
    // run after this one.
    qunsetenv("VELARION_VERSION");
    qunsetenv("APP_VERSION");
}

TEST(AppMeta, ReadsTheEnvironmentOnEveryCall) {
    qunsetenv("APP_VERSION");
    qunsetenv("VELARION_VERSION");
    EXPECT_EQ(user_agent(), "Velarion/dev");
    qputenv("VELARION_VERSION", "3.1.0");
    EXPECT_EQ(user_agent(), "Velarion/3.1.0");
    qunsetenv("VELARION_VERSION");
}
