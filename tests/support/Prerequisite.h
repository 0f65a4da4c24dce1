#pragma once

// What a test does when something it needs is missing here (a private namespace, a tool,
// a device): it is skipped on a developer's machine, and fails when CI is set, so that a
// green CI run means that every test ran.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace wstest {

// True in a CI run: CI is set and neither empty, "0" nor "false".
inline bool InCi() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) {
        return false;
    }
    const std::string_view value(ci);
    return !value.empty() && value != "0" && value != "false";
}

}  // namespace wstest

// Ends the test (or its SetUp) because why: a skip, or a failure in CI.
#define WS_SKIP_UNLESS_CI(why)                                      \
    do {                                                            \
        if (::wstest::InCi()) {                                     \
            GTEST_FAIL() << "cannot run, and CI is set: " << (why); \
        }                                                           \
        GTEST_SKIP() << (why);                                      \
    } while (false)
