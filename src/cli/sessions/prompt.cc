// The menu's terminal loop: raw keys in, redrawn lines out.
#include "cli/sessions/prompt.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/sessions/raw_terminal.h"
#include "platform/io.h"
#include "platform/terminal.h"

namespace tarvic::cli::sessions {

namespace {

// How long the rest of an escape sequence may take to follow its ESC before the ESC counts as
// the Escape key.
constexpr int ESCAPE_WAIT_MS = 40;

// Remembers how many lines the last draw left on the terminal, so the next one can go back over
// them. This relies on the cursor resting on the last of those lines and on each entry taking a
// single terminal row.
class Screen {
  public:
    // Replaces what was drawn before with `lines`.
    bool draw(const std::vector<std::string>& lines) {
        std::string out = erase_sequence();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Raw mode does no newline translation, so the carriage return must be written out.
            // Nothing follows the last line, which keeps the cursor on it for the next erase.
            if (i > 0) out += "\r\n";
            out += lines[i];
        }
        m_drawn = lines.size();
        return platform::write_all(STDERR_FILENO, out).ok();
    }
    bool finish(const std::string& last_line) {
        std::string out = erase_sequence() + last_line + "\x1b[?25h";
        m_drawn = 0;
        return platform::write_all(STDERR_FILENO, out).ok();
    }

  private:
    std::string erase_sequence() const {
        // The first draw has nothing to erase and hides the cursor instead; `finish` shows it
        // again.
        if (m_drawn == 0) return "\x1b[?25l";
        std::string out = "\r";
        // After 3 lines the cursor is on the third and moves up 2. One line needs no move, and
        // terminals take a count of 0 as 1.
        if (m_drawn > 1) out += "\x1b[" + std::to_string(m_drawn - 1) + "A";
        return out + "\x1b[J";
    }
    std::size_t m_drawn = 0;
};

// Waits for input; false when none came within `timeout_ms` (-1: no limit).
Result<bool, PromptFailure> wait_for_input(int timeout_ms) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&fd, 1, timeout_ms);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return err(PromptFailure::Io);
    }
}

Result<Menu::Outcome, PromptFailure> run(Menu& menu, Screen& screen) {
    const std::size_t columns =
        platform::window_size(STDERR_FILENO).value_or(platform::WindowSize{}).cols;
    std::string pending;
    for (;;) {
        if (!screen.draw(menu.lines(columns))) return err(PromptFailure::Io);
        // With nothing pending the wait has no limit. Otherwise a timeout leaves `more` false,
        // which tells the decoder that no further bytes will complete the sequence.
        const bool more = TRY(wait_for_input(pending.empty() ? -1 : ESCAPE_WAIT_MS));
        if (more) {
            char buffer[256];
            const auto n = platform::read_some(STDIN_FILENO, buffer, sizeof buffer);
            if (!n.ok()) return err(PromptFailure::Io);
            // At end of input poll keeps reporting ready and the read gives 0 bytes, so without
            // this return the loop would spin.
            if (*n == 0) return Menu::Outcome::Cancelled;
            pending.append(buffer, *n);
        }
        for (const Key& key : decode_keys(pending, !more)) {
            const Menu::Outcome outcome = menu.handle(key);
            // Keys decoded after the deciding one are dropped.
            if (outcome != Menu::Outcome::Continue) return outcome;
        }
    }
}

}  // namespace

Result<std::optional<std::size_t>, PromptFailure> ask(Menu& menu) {
    if (!platform::is_terminal(STDIN_FILENO) || !platform::is_terminal(STDERR_FILENO)) {
        return err(PromptFailure::NoTerminal);
    }
    auto raw = RawTerminal::enter();
    Screen screen;
    auto outcome = run(menu, screen);
    const bool chosen = outcome.ok() && *outcome == Menu::Outcome::Chosen;
    const std::string last =
        chosen ? "? " + menu.message() + " " + menu.option(*menu.chosen()) + "\r\n" : std::string();
    (void)screen.finish(last);
    if (raw) raw->restore();
    if (!outcome.ok()) return err(outcome.error());
    return chosen ? menu.chosen() : std::nullopt;
}

}  // namespace tarvic::cli::sessions
