// A session's input on a real pseudo-terminal whose program side the test reads (or does not):
// what the terminal does not take waits and is written on in order as it is read; beyond the
// bound input is refused whole, and room set aside for later input counts.
#include "daemon/sessions/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "platform/fd.h"
#include "platform/pty.h"

namespace tarvic::daemon::sessions {
namespace {

class PtyInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pty = platform::open_pty({80, 24});
        ASSERT_TRUE(pty.ok());
        master = std::move(pty->master);
        program = platform::Fd(::open(pty->slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(program.valid());
        // Bytes pass unchanged, with no echo and no line limit.
        termios raw{};
        ASSERT_EQ(::tcgetattr(program.get(), &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(program.get(), TCSANOW, &raw), 0);
        ASSERT_EQ(::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK), 0);
    }

    PtyInput make_input(std::size_t bound) {
        auto wake = platform::Notifier::create();
        EXPECT_TRUE(wake.ok());
        return PtyInput(master.get(), std::move(*wake), bound);
    }

    // Reads what the program side gets, `chunk` bytes at a time, writing waiting input on as
    // the terminal has room (as the session's reader does), until `size` bytes have come or
    // nothing comes for a while.
    std::string read_program_side(PtyInput& input, std::size_t size, std::size_t chunk) {
        std::string got;
        std::vector<char> buffer(chunk);
        while (got.size() < size) {
            pollfd fds[2] = {{program.get(), POLLIN, 0},
                             {master.get(), static_cast<short>(input.waiting() ? POLLOUT : 0), 0}};
            if (::poll(fds, 2, 2000) <= 0) break;
            if ((fds[1].revents & POLLOUT) != 0) input.flush();
            if ((fds[0].revents & POLLIN) == 0) continue;
            const ssize_t n = ::read(program.get(), buffer.data(), buffer.size());
            if (n <= 0) break;
            got.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return got;
    }

    platform::Fd master;
    platform::Fd program;
};

// Numbered text: a byte lost, doubled or out of place shows.
std::string numbered_input(std::size_t size) {
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += std::to_string(i) + ";";
    out.resize(size);
    return out;
}

TEST_F(PtyInputTest, WaitingInputReachesASlowReaderWholeAndInOrder) {
    PtyInput input = make_input(INPUT_BACKLOG);
    const std::string text = numbered_input(600'000);
    // Pieces of uneven sizes, far more than the terminal holds; nothing is read meanwhile.
    std::size_t at = 0;
    for (std::size_t piece = 1; at < text.size(); piece = piece * 7 % 50'000 + 1) {
        const std::size_t size = std::min(piece, text.size() - at);
        ASSERT_TRUE(input.write(std::string_view(text).substr(at, size)).ok());
        at += size;
    }
    EXPECT_TRUE(input.waiting());
    pollfd wake{input.wake_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&wake, 1, 0), 1) << "the reader is not woken for waiting input";
    const std::string got = read_program_side(input, text.size(), 1000);
    ASSERT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
    EXPECT_FALSE(input.waiting());
}

TEST_F(PtyInputTest, InputBeyondTheBoundIsRefusedWholeAndNothingAcceptedIsLost) {
    constexpr std::size_t BOUND = 100'000;
    constexpr std::size_t PIECE = 1000;
    PtyInput input = make_input(BOUND);
    const std::string text = numbered_input(2'000'000);
    std::string accepted;
    std::optional<std::string> refusal;
    for (std::size_t at = 0; at < text.size() && !refusal; at += PIECE) {
        auto written = input.write(std::string_view(text).substr(at, PIECE));
        if (written.ok()) {
            accepted += text.substr(at, PIECE);
        } else {
            refusal = written.error();
        }
    }
    ASSERT_TRUE(refusal.has_value()) << "nothing refused";
    EXPECT_EQ(*refusal, input_full_error());
    // Refused only once about the bound waits (the terminal holds the rest).
    EXPECT_GT(accepted.size(), BOUND - PIECE);
    // Room set aside counts as waiting input; room given back is free again.
    EXPECT_FALSE(input.reserve(PIECE).ok());

    const std::string got = read_program_side(input, accepted.size(), 4096);
    EXPECT_EQ(got.size(), accepted.size());
    EXPECT_TRUE(got == accepted);

    ASSERT_TRUE(input.reserve(BOUND).ok());
    EXPECT_EQ(input.write("x").error(), input_full_error());
    input.release(BOUND);
    EXPECT_TRUE(input.write("y").ok());
    ASSERT_TRUE(input.reserve(BOUND).ok());
    // Input written with its room set aside uses that room.
    EXPECT_TRUE(input.write("z", BOUND).ok());
    EXPECT_EQ(read_program_side(input, 2, 16), "yz");
}

TEST_F(PtyInputTest, ClosingDropsWaitingInputAndLaterWritesFailAsOnAHungUpTerminal) {
    constexpr std::size_t BOUND = 100'000;
    PtyInput input = make_input(BOUND);
    // Full: the terminal holds what it takes, the rest waits up to the bound.
    const std::string piece = numbered_input(1000);
    bool full = false;
    for (int i = 0; i < 1000 && !full; ++i) full = !input.write(piece).ok();
    ASSERT_TRUE(full);
    ASSERT_TRUE(input.waiting());
    input.close();
    EXPECT_FALSE(input.waiting());
    EXPECT_EQ(input.write("x").error(), "Failed to write to PTY: Input/output error");
    // Nothing can wait any more, so no room is refused: the write that follows fails instead.
    EXPECT_TRUE(input.reserve(BOUND).ok());
    EXPECT_EQ(input.write("x", BOUND).error(), "Failed to write to PTY: Input/output error");
}

}  // namespace
}  // namespace tarvic::daemon::sessions
