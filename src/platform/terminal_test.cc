// Terminal attributes and size on a real pseudo-terminal.
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/fd.h"

namespace tarvic::platform {
namespace {

// Checks the terminal calls against a real pseudo-terminal pair opened anew for each test. The
// tests act on the slave end as a program would, while the master end sets the window size, types
// bytes and would show an echo. SetUp has to grant and unlock the master before it opens the
// slave, and a failed step there keeps the test body from running.
class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // O_NOCTTY, here and on the slave, keeps the pair from becoming the test process's
        // controlling terminal.
        m_master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(m_master.valid());
        ASSERT_EQ(::grantpt(m_master.get()), 0);
        ASSERT_EQ(::unlockpt(m_master.get()), 0);
        char name[128];
        ASSERT_EQ(::ptsname_r(m_master.get(), name, sizeof name), 0);
        auto slave = open_fd(name, O_RDWR | O_NOCTTY);
        ASSERT_TRUE(slave.ok()) << slave.error().message();
        m_slave = std::move(*slave);
    }

    termios attributes() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(m_slave.get(), &t), 0);
        return t;
    }

    Fd m_master;
    Fd m_slave;
};

// Compares the four flag words and leaves out c_cc and the speeds. That is enough to tell the
// modes apart, because cfmakeraw clears ICANON, which the test first checks is set.
bool same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

TEST_F(TerminalTest, TellsTerminalsFromOtherDescriptors) {
    EXPECT_TRUE(is_terminal(m_slave.get()));
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    EXPECT_FALSE(is_terminal(pipe->read.get()));
    EXPECT_FALSE(is_terminal(-1));
    EXPECT_EQ(window_size(pipe->read.get()), std::nullopt);
}

TEST_F(TerminalTest, WindowSizeAsTheTerminalReportsIt) {
    winsize size{};
    size.ws_col = 132;
    size.ws_row = 43;
    ASSERT_EQ(::ioctl(m_master.get(), TIOCSWINSZ, &size), 0);
    EXPECT_EQ(window_size(m_slave.get()), (WindowSize{132, 43}));
    size.ws_col = 0;  // a terminal that knows no size
    ASSERT_EQ(::ioctl(m_master.get(), TIOCSWINSZ, &size), 0);
    EXPECT_EQ(window_size(m_slave.get()), std::nullopt);
}

TEST_F(TerminalTest, RawModeIsLeftAsItWasFound) {
    const termios before = attributes();
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        auto raw = RawMode::enter(m_slave.get());
        ASSERT_TRUE(raw.ok()) << raw.error().message();
        const termios during = attributes();
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(during.c_oflag & OPOST, 0u);
        EXPECT_EQ(during.c_cc[VMIN], 1);
        RawMode moved = std::move(*raw);  // the moved-from one restores nothing
        EXPECT_FALSE(same(attributes(), before));
        ASSERT_TRUE(moved.restore().ok());
        EXPECT_TRUE(same(attributes(), before));

        ASSERT_TRUE(RawMode::enter(m_slave.get()).ok());  // dropped at once: restored
        EXPECT_TRUE(same(attributes(), before));
        // At the closing brace only `again` still holds a descriptor: `raw` was moved from and
        // `moved` already restored. The check after the block therefore tests the destructor
        // alone.
        auto again = RawMode::enter(m_slave.get());
        ASSERT_TRUE(again.ok());
        EXPECT_FALSE(same(attributes(), before));
    }
    EXPECT_TRUE(same(attributes(), before));  // on destruction
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(RawMode::enter(pipe->read.get()).error(),
              std::errc::inappropriate_io_control_operation);
}

// Bytes reach the reader as typed: no line editing holds them back and no echo comes back.
TEST_F(TerminalTest, RawModePassesKeysAtOnce) {
    auto raw = RawMode::enter(m_slave.get());
    ASSERT_TRUE(raw.ok());
    // With line editing on, 0x03 would act as the interrupt key, 0x7f would erase the `a`, and the
    // read would wait for a newline.
    ASSERT_EQ(::write(m_master.get(), "a\x03\x7f", 3), 3);
    char got[3] = {};
    ASSERT_EQ(::read(m_slave.get(), got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "a\x03\x7f");
    // The master has nothing to read when echo is off, so without O_NONBLOCK the next read would
    // hang instead of failing.
    ASSERT_EQ(::fcntl(m_master.get(), F_SETFL, O_NONBLOCK), 0);
    char echo;
    EXPECT_EQ(::read(m_master.get(), &echo, 1), -1);  // nothing echoed
}

}  // namespace
}  // namespace tarvic::platform
