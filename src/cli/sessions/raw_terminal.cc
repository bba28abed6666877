// Raw mode with a signal-time restore: SIGTERM, SIGHUP, SIGINT and SIGQUIT write the farewell
// and the saved attributes back (write and tcsetattr are async-signal-safe) and then take their
// default action, so the shell that gets the terminal back never finds it raw. The farewell is
// kept in two buffers: a new one is written into the buffer the handler does not read, then
// published, so a signal never meets a text half written.
#include "cli/sessions/raw_terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

namespace tarvic::cli::sessions {

namespace {

constexpr int RESTORING_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// One raw terminal per process at a time: these belong to it.
termios g_saved{};
struct Farewell {
    char bytes[RawTerminal::FAREWELL_MAX];
    std::size_t size = 0;
};
Farewell g_farewells[2];
std::atomic<int> g_farewell{0};
std::atomic<bool> g_raw{false};
struct sigaction g_previous[std::size(RESTORING_SIGNALS)];

extern "C" void restore_and_die(int signal_number) {
    if (g_raw.load()) {
        const int saved = errno;
        // A few bytes: one write takes them.
        const Farewell& farewell = g_farewells[g_farewell.load()];
        (void)!::write(STDOUT_FILENO, farewell.bytes, farewell.size);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        errno = saved;
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

std::optional<RawTerminal> RawTerminal::enter() {
    if (g_raw.load() || ::tcgetattr(STDIN_FILENO, &g_saved) != 0) return std::nullopt;
    set_farewell({});
    struct sigaction action {};
    action.sa_handler = restore_and_die;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i) {
        ::sigaction(RESTORING_SIGNALS[i], &action, &g_previous[i]);
    }
    termios raw = g_saved;
    ::cfmakeraw(&raw);
    g_raw.store(true);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    RawTerminal terminal;
    terminal.m_active = true;
    return terminal;
}

void RawTerminal::set_farewell(std::string_view text) {
    const int next = 1 - g_farewell.load();
    Farewell& farewell = g_farewells[next];
    farewell.size = std::min(text.size(), FAREWELL_MAX);
    std::copy_n(text.data(), farewell.size, farewell.bytes);
    g_farewell.store(next);
}

RawTerminal::RawTerminal(RawTerminal&& other) noexcept
    : m_active(std::exchange(other.m_active, false)) {}

RawTerminal::~RawTerminal() { restore(); }

void RawTerminal::restore() {
    if (!std::exchange(m_active, false)) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_raw.store(false);
    set_farewell({});
    for (std::size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i) {
        ::sigaction(RESTORING_SIGNALS[i], &g_previous[i], nullptr);
    }
}

}  // namespace tarvic::cli::sessions
