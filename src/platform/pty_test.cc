// A child on a real pseudo-terminal: the terminal is its controlling terminal and standard
// streams, it sees the size set on the pair, it gets default signal dispositions, and once it
// has gone the master reads EIO.
#include "platform/pty.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process.h"

namespace tarvic::platform {
namespace {

// Everything the child writes until it and its terminal are gone.
std::string read_until_eio(int master) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            EXPECT_TRUE(n == 0 || errno == EIO) << errno;
            return out;
        }
    }
}

TEST(Pty, TheChildRunsOnTheTerminalAtItsSize) {
    auto pty = open_pty({100, 30});
    ASSERT_TRUE(pty.ok()) << pty.error().message();
    // SIGPIPE ignored here must not be ignored in the child.
    struct sigaction saved {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);
    Command command;
    command.argv = {"/bin/sh", "-c",
                    "stty size; exec 3</dev/tty && echo ctty; "
                    "grep '^SigIgn' /proc/self/status; test -t 1 && echo tty-out"};
    command.terminal = pty->slave_path;
    auto child = spawn(command);
    ::sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_TRUE(child.ok()) << child.error().message();
    ASSERT_TRUE(set_pty_size(pty->master.get(), {100, 30}).ok());
    const std::string out = read_until_eio(pty->master.get());
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->success());
    EXPECT_NE(out.find("30 100\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ctty\r\n"), std::string::npos) << out;
    const auto ignored = out.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos) << out;
    const unsigned long long mask = std::stoull(out.substr(ignored + 8, 16), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << out;
    EXPECT_NE(out.find("tty-out"), std::string::npos) << out;
}

TEST(Pty, AProgramThatCannotStartLeavesNoChild) {
    auto pty = open_pty({80, 24});
    ASSERT_TRUE(pty.ok());
    Command command;
    command.argv = {"/nonexistent/program"};
    command.terminal = pty->slave_path;
    auto child = spawn(command);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tarvic::platform
