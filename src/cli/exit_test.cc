// The last resort: what escapes the program's body or one of its threads ends the process with
// the fatal status and the error's text, never silently.
#include "cli/exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarvic::cli {
namespace {

// Checks that statuses and error texts survive the ways the process can be ended. The functions
// that stop the process do not return, so those cases run in a child: the fixture's through death
// tests, the buffered-output case through its own fork and a pipe.
class LastResort : public ::testing::Test {
  protected:
    // The threadsafe style runs the test binary anew for each death test instead of continuing
    // from a plain fork, which suits cases that start threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LastResort, TheBodysStatusPassesThrough) {
    EXPECT_EQ(run_guarded([] { return 0; }), 0);
    EXPECT_EQ(run_guarded([] { return 2; }), 2);
}

TEST_F(LastResort, AnExceptionFromTheBodyIsAFatalStop) {
    EXPECT_EXIT(run_guarded([]() -> int { throw std::runtime_error("disk on fire"); }),
                ::testing::ExitedWithCode(FATAL_STATUS), "^Fatal error: disk on fire\n$");
    // An int has no what(), so the generic text is used.
    EXPECT_EXIT(run_guarded([]() -> int { throw 7; }), ::testing::ExitedWithCode(FATAL_STATUS),
                "^Fatal error: an exception of unknown type\n$");
}

TEST_F(LastResort, AnExceptionThatEscapesAThreadIsAFatalStop) {
    // The handler is installed inside the statement, so only the child's terminate behaviour
    // changes.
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

// What a child wrote to a fully buffered standard output before exit_process(3), and its status.
TEST(ExitProcess, FlushesBufferedOutputThenEndsWithTheStatus) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // Static, because stdout uses the buffer until the process ends. Full buffering holds the
        // text back, so it reaches the pipe only if exit_process flushes before _exit.
        static char buffer[BUFSIZ];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        std::fputs("last words\n", stdout);
        exit_process(3);
    }
    ::close(out[1]);
    std::string received;
    char chunk[64];
    // The read ends with 0 only once no write end is open, which is why the parent closed its own
    // first.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) received.append(chunk, n);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(received, "last words\n");
}

}  // namespace
}  // namespace tarvic::cli
