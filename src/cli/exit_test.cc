// The last resort: what escapes the program's body or one of its threads ends the process with
// the fatal status and the error's text, never silently.
#include "cli/exit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tarvic::cli {
namespace {

class LastResort : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LastResort, TheBodysStatusPassesThrough) {
    EXPECT_EQ(run_guarded([] { return 0; }), 0);
    EXPECT_EQ(run_guarded([] { return 2; }), 2);
}

TEST_F(LastResort, AnExceptionFromTheBodyIsAFatalStop) {
    EXPECT_EXIT(run_guarded([]() -> int { throw std::runtime_error("disk on fire"); }),
                ::testing::ExitedWithCode(FATAL_STATUS), "^Fatal error: disk on fire\n$");
    EXPECT_EXIT(run_guarded([]() -> int { throw 7; }), ::testing::ExitedWithCode(FATAL_STATUS),
                "^Fatal error: an exception of unknown type\n$");
}

TEST_F(LastResort, AnExceptionThatEscapesAThreadIsAFatalStop) {
    EXPECT_EXIT(
        {
            install_last_resort();
            std::thread([] { throw std::logic_error("worker gave up"); }).join();
        },
        ::testing::ExitedWithCode(FATAL_STATUS), "^Fatal error: worker gave up\n$");
    EXPECT_EXIT(
        {
            install_last_resort();
            std::terminate();
        },
        ::testing::ExitedWithCode(FATAL_STATUS),
        "^Fatal error: terminate called without an active exception\n$");
}

}  // namespace
}  // namespace tarvic::cli
