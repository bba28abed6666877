// The session picker: its rows and actions, and the two questions driven by keys on a real
// pseudo-terminal, with the terminal's attributes checked afterwards.
#include "cli/sessions/picker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "base/test_clock.h"
#include "platform/io.h"

namespace tarvic::cli::sessions {
namespace {

using daemon::types::SessionInfo;
using daemon::types::SessionStatus;

// Checks the picker's rows and action lists directly, and its questions by running it in a child
// process. The child sits on a pseudo-terminal: the test waits for text on its screen, types keys,
// and reads the answer from a separate pipe, where screen output cannot mix with it. The child
// compares its terminal attributes from before and after the picker and adds the outcome to the
// answer, so most interactive cases also check that the terminal was put back. A test must wait
// for a question before typing its keys. The sessions built by this helper share a creation time
// and project, and differ in id, label and status.
SessionInfo session(std::string id, std::string label, SessionStatus status) {
    SessionInfo info;
    info.id = std::move(id);
    info.label = std::move(label);
    info.status = status;
    info.code_root = "/src/shop/";
    info.created = "2026-12-14T00:00:00Z";
    return info;
}

TEST(PickerTest, RowsPutRunningSessionsFirst) {
    // Three hours after the creation time of the test sessions, hence the "3h" in the rows.
    const TestClock clock(*rfc3339::parse("2026-12-14T03:00:00Z"));
    SessionInfo exited = session("e", "E", SessionStatus::Exited);
    exited.exit_code = 2;
    SessionInfo running = session("r", "R", SessionStatus::Running);
    running.artifact_id = "A";
    SessionInfo plain = session("p", "P", SessionStatus::Running);
    SessionInfo no_code = session("n", "N", SessionStatus::Exited);
    std::vector<std::size_t> order;
    EXPECT_EQ(session_rows({exited, running, plain, no_code}, order, clock),
              (std::vector<std::string>{"\u25cf R \u00b7 A (shop, 3h)", "\u25cf P (shop, 3h)",
                                        "  E (exit 2, 3h)", "  N (exited, 3h)"}));
    // The first row is the session at index 1, the second at index 2, then the two exited ones at
    // 0 and 3.
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 0, 3}));
    EXPECT_EQ(actions_for(running).size(), 4u);
    EXPECT_EQ(actions_for(exited), std::vector<PickerAction>{PickerAction::OpenInApp});
}

// The picker run in a child process whose terminal is a pseudo-terminal this test types into.
class PickerTerminal {
  public:
    // The pipe is made before the fork so that both processes hold it. The child runs the picker
    // and leaves by _exit, so it never returns into the test runner it was copied from.
    explicit PickerTerminal(const std::vector<SessionInfo>& sessions) {
        int result[2];
        EXPECT_EQ(::pipe(result), 0);
        winsize size{24, 80, 0, 0};
        // The child gets the pseudo-terminal as its standard input, output and error, and the
        // parent keeps the master side to type into and read from.
        m_child = ::forkpty(&m_master, nullptr, nullptr, &size);
        if (m_child == 0) {
            ::close(result[0]);
            // Both structures start zeroed, so the byte comparison below does not stumble over
            // stack leftovers in members that the call does not fill in.
            termios before{};
            ::tcgetattr(STDIN_FILENO, &before);
            auto picked = interactive_session_picker(sessions);
            termios after{};
            ::tcgetattr(STDIN_FILENO, &after);
            std::string text = picked.ok()
                                   ? picked->first + " " + std::string(action_text(picked->second))
                                   : picked.error().message();
            // A cancellation is reported by a fixed word, so the tests do not depend on its
            // message.
            if (!picked.ok() && picked.error().is_cancelled()) text = "cancelled";
            text += std::memcmp(&before, &after, sizeof before) == 0 ? " | same" : " | changed";
            (void)platform::write_all(result[1], text);
            ::_exit(0);
        }
        ::close(result[1]);
        // The parent has closed its own write end by now. If it stayed open, reading the result
        // would not end when the child exits.
        m_result = result[0];
    }
    // Stops a child that is still waiting for keys, as when a test gave up early. The check for a
    // positive id matters: kill with -1 would signal every process it may reach.
    ~PickerTerminal() {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        ::close(m_master);
        ::close(m_result);
    }

    // Reads the screen until it shows `text`; fails the test after ten seconds.
    void await(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The search starts behind the previous match, so text that was already awaited does not
        // count again and a second wait needs a new occurrence.
        while (m_screen.find(text, m_seen) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd fd{m_master, POLLIN, 0};
            // Waits in slices of 100 milliseconds, so the deadline is looked at even when the
            // child writes nothing.
            if (::poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            // The child has closed its terminal, and no more text can come.
            if (n <= 0) break;
            m_screen.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t at = m_screen.find(text, m_seen);
        // A failed ASSERT leaves only this function; the calling test goes on.
        ASSERT_NE(at, std::string::npos) << "screen so far: " << m_screen;
        m_seen = at + text.size();
    }
    void type(const std::string& keys) { (void)platform::write_all(m_master, keys); }

    // What the picker answered, once it has ended.
    std::string result() {
        // Reads until the child closes the pipe by exiting, so this waits for the picker to end.
        // Call it once, after the last keys are typed.
        std::string text = platform::read_all(m_result).value_or("<unreadable>");
        ::waitpid(m_child, nullptr, 0);
        // The child has been waited for, so its id may be reused and the destructor must not
        // signal it.
        m_child = -1;
        return text;
    }
    const std::string& screen() const { return m_screen; }

  private:
    pid_t m_child = -1;
    int m_master = -1;
    int m_result = -1;
    std::string m_screen;
    std::size_t m_seen = 0;
};

// The exited session is first in the list but last in the menu: the rows read alpha agent, beta
// agent, old build.
std::vector<SessionInfo> three_sessions() {
    SessionInfo gone = session("s0", "old build", SessionStatus::Exited);
    gone.exit_code = 1;
    return {gone, session("s1", "alpha agent", SessionStatus::Running),
            session("s2", "beta agent", SessionStatus::Running)};
}

// Covers the four actions, with the selection moved by arrows and by typing a filter.
TEST(PickerTest, EachActionIsChosenWithTheKeys) {
    struct Case {
        std::string session_keys;
        std::string action_keys;
        std::string result;
    };
    // The arrows wrap around. Three steps up through three rows, by way of old build and beta
    // agent, end on alpha agent again, and one step up from Attach lands on the last action.
    const Case cases[] = {
        {"\r", "\r", "s1 Attach | same"},
        {"\x1b[B\r", "\x1b[B\r", "s2 Attach in new tab | same"},
        {"bet\r", "\x1b[B\x1b[B\r", "s2 Kill | same"},
        {"\x1b[A\x1b[A\x1b[A\r", "\x1b[A\r", "s1 Open in Tarvic | same"},
    };
    for (const Case& c : cases) {
        PickerTerminal terminal(three_sessions());
        terminal.await("Select a session:");
        terminal.await("[\u2191\u2193 to move, enter to select, type to filter]");
        terminal.type(c.session_keys);
        // Waits for the second question, so that the action keys are not typed while the first is
        // still open.
        terminal.await("Action for '");
        terminal.type(c.action_keys);
        EXPECT_EQ(terminal.result(), c.result) << c.session_keys << " " << c.action_keys;
    }
}

// Filters down to the exited session and checks that its second menu has one action.
TEST(PickerTest, AnExitedSessionOffersOnlyOpeningInTheApp) {
    PickerTerminal terminal(three_sessions());
    terminal.await("[\u2191\u2193");
    terminal.type("old");
    terminal.await(
        "> "
        "  old build (exit 1, ");
    terminal.type("\r");
    terminal.await("Action for 'old build':");
    // The marker in front shows that this action is selected without an arrow key, so Enter takes
    // it.
    terminal.await("> Open in Tarvic");
    terminal.type("\r");
    EXPECT_EQ(terminal.result(), "s0 Open in Tarvic | same");
    // Looks through everything read from the start, not only the part behind the last match.
    EXPECT_EQ(terminal.screen().find("> Attach"), std::string::npos);
}

// The answer must also end in "same", so the terminal's attributes are checked on the way out by
// cancellation too.
TEST(PickerTest, EscapeOrCtrlCAtEitherQuestionCancels) {
    // An empty second string means that the first key already cancels; otherwise Enter passes the
    // first question and the second key cancels the other.
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b", ""}, {"\x03", ""}, {"\r", "\x1b"}, {"\r", "\x03"}};
    for (const auto& [first, second] : cases) {
        PickerTerminal terminal(three_sessions());
        // The menu has to be up before a key is sent. A terminal in its usual mode would turn \x03
        // into an interrupt signal and end the child without an answer.
        terminal.await("[\u2191\u2193");
        terminal.type(first);
        if (!second.empty()) {
            terminal.await("Action for '");
            terminal.type(second);
        }
        EXPECT_EQ(terminal.result(), "cancelled | same");
    }
}

// Uses a plain fork, with no pseudo-terminal, and puts /dev/null on standard input, which is not a
// terminal.
TEST(PickerTest, WithoutATerminalThePickerRefuses) {
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        auto picked = interactive_session_picker(three_sessions());
        const std::string text = picked.ok() ? "chosen" : picked.error().message();
        (void)platform::write_all(result[1], text);
        ::_exit(0);
    }
    ::close(result[1]);
    // The read ends when the child exits, because the parent closed its write end just above.
    EXPECT_EQ(platform::read_all(result[0]).value_or(""),
              "Cannot show the session picker without a terminal. Pass --non-interactive.");
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tarvic::cli::sessions
