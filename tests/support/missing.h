// Tests that need something the machine may lack: without it they fail, naming what is missing,
// unless the person running them asked for a skip with TARVIC_TEST_ALLOW_MISSING=1.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tarvic::testing {

inline bool missing_allowed() {
    const char* allow = std::getenv("TARVIC_TEST_ALLOW_MISSING");
    return allow != nullptr && std::string_view(allow) == "1";
}

}  // namespace tarvic::testing

// Ends the test when `condition` fails: skipped if allowed, failed otherwise. `what` names the
// missing thing (anything that streams into a gtest message).
#define TARVIC_REQUIRE(condition, what)                                                      \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            if (::tarvic::testing::missing_allowed()) GTEST_SKIP() << what;                  \
            FAIL() << "missing: " << what << " (TARVIC_TEST_ALLOW_MISSING=1 skips instead)"; \
        }                                                                                    \
    } while (false)
