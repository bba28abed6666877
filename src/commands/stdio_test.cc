// Writes that cannot complete are errors, not silent successes or a killed process.
#include "commands/stdio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tarvic::commands {
namespace {

// Runs `body` in a child whose standard output is `fd`; the child exits 0 when body returns
// true.
void expect_in_child(int fd, bool (*body)()) {
    EXPECT_EXIT(
        {
            ::dup2(fd, STDOUT_FILENO);
            ::_exit(body() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Stdio, AClosedPipeIsAnErrorNotASignal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    expect_in_child(fds[1], [] {
        auto written = write_stdout("hello\n");
        auto printed = print("again\n");
        return !written.ok() && written.error() == "Broken pipe" && !printed.ok() &&
               printed.error().message() == "I/O error: Broken pipe";
    });
    ::close(fds[1]);
}

TEST(Stdio, AFullDeviceIsAnError) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    expect_in_child(fd, [] {
        auto written = write_stdout("x");
        return !written.ok() && written.error() == "No space left on device";
    });
    ::close(fd);
}

}  // namespace
}  // namespace tarvic::commands
