// Switches parsed once and kept: parsed again after a variable is set,
// replaced (also back to an earlier value) or removed, never while the
// environment stays as it was.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "support/env.hpp"

namespace kelvra::support {
namespace {

int parses = 0;

std::string read_probe() {
    ++parses;
    const std::optional<std::string_view> v = env_text("KELVRA_TEST_ENV_PROBE");
    return v ? std::string(*v) : std::string("<unset>");
}

TEST(EnvCached, ParsedAgainOnlyAfterTheEnvironmentChanged) {
    ::unsetenv("KELVRA_TEST_ENV_PROBE");
    EXPECT_EQ(env_cached<&read_probe>(), "<unset>");
    const int first = parses;
    EXPECT_EQ(env_cached<&read_probe>(), "<unset>");
    EXPECT_EQ(parses, first);

    struct Step {
        const char* value;  // null: removed
        const char* seen;
    };
    for (const Step step : {Step{"1", "1"}, Step{"2", "2"}, Step{"1", "1"}, Step{"", ""}, Step{nullptr, "<unset>"}}) {
        if (step.value != nullptr)
            ::setenv("KELVRA_TEST_ENV_PROBE", step.value, 1);
        else
            ::unsetenv("KELVRA_TEST_ENV_PROBE");
        const int before = parses;
        EXPECT_EQ(env_cached<&read_probe>(), step.seen);
        EXPECT_EQ(env_cached<&read_probe>(), step.seen);
        EXPECT_EQ(parses, before + 1) << step.seen;
    }
    // Another variable changing also counts as a change.
    ::setenv("KELVRA_TEST_ENV_OTHER", "x", 1);
    const int before = parses;
    EXPECT_EQ(env_cached<&read_probe>(), "<unset>");
    EXPECT_EQ(parses, before + 1);
    ::unsetenv("KELVRA_TEST_ENV_OTHER");
}

}  // namespace
}  // namespace kelvra::support
