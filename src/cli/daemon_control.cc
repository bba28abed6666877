// The daemon routines over the daemon client and the daemon's own run routine.
#include "cli/daemon_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "base/unicode.h"
#include "cli/exit.h"
#include "commands/format.h"
#include "commands/stdio.h"
#include "daemon/client.h"
#include "daemon/paths.h"
#include "daemon/server.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::cli::daemon_control {

namespace {

using namespace commands;

using daemon::DaemonClient;
namespace format = commands::format;
using commands::print;
using commands::write_stderr;

// Runs, queries and restarts the daemon and shows the tail of its log, reporting to the terminal.
// Status and restart first try the endpoint to learn whether a daemon answers; the log is read
// straight from its file and needs no daemon. An absent daemon or log file is an ordinary answer
// here, not an error.
constexpr std::size_t READ_CHUNK = 8192;

// The last `count` lines of the file, oldest first; lines that are not UTF-8 are skipped, and a
// carriage return before a line feed is dropped.
Result<std::deque<std::string>, std::string> last_lines(int fd, std::size_t count) {
    std::deque<std::string> kept;
    // Holds the unfinished line between reads: "ab" at the end of one chunk and "c\n" at the start
    // of the next give "abc".
    std::string pending;
    auto keep = [&](std::string line) {
        if (line.ends_with('\r')) line.pop_back();
        // The zero test must come before the size comparison: with count 0 the empty deque would
        // match it and pop_front would run on nothing.
        if (count == 0 || !unicode::is_valid_utf8(line)) return;
        // Dropping the oldest line first keeps at most count lines in memory however long the file
        // is; with count 2, lines a, b, c leave b, c.
        if (kept.size() == count) kept.pop_front();
        kept.push_back(std::move(line));
    };
    char buffer[READ_CHUNK];
    for (;;) {
        const auto n = platform::read_full(fd, buffer, sizeof buffer);
        if (!n.ok()) return err(n.error().message());
        if (*n == 0) break;
        std::string_view chunk(buffer, *n);
        for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
            pending.append(chunk.substr(0, end));
            keep(std::move(pending));
            // A moved-from string has unspecified contents, so it is emptied before the next line
            // is gathered.
            pending.clear();
            chunk.remove_prefix(end + 1);
        }
        pending.append(chunk);
    }
    // Keeps a last line that has no line feed; a file ending in one leaves pending empty and adds
    // no blank line.
    if (!pending.empty()) keep(std::move(pending));
    return kept;
}

}  // namespace

Result<void, CliError> handle_run(bool foreground) {
    auto ran = daemon::server::run(foreground);
    if (!ran.ok()) return err(CliError::parse(std::move(ran).error()));
    // Ends the process on success, so control never reaches the end of this function without a
    // value.
    exit_process(0);
}

Result<void, CliError> handle_status() {
    auto client = DaemonClient::connect_to_endpoint();
    if (!client.ok()) {
        return print("Tarvic daemon is not running.\n  Start it with: tarvic daemon run\n");
    }
    auto status = client->status();
    if (!status.ok()) {
        (void)write_stderr("Connected but failed to get status: " + status.error().message() +
                           "\n");
        return Ok{};
    }
    return print("Tarvic daemon v" + status->version + "\n  Status:  running\n  Uptime:  " +
                 format::format_duration(status->uptime_secs) +
                 "\n  Clients: " + std::to_string(status->clients) + "\n");
}

Result<void, CliError> handle_restart() {
    if (auto running = DaemonClient::connect_to_endpoint(); running.ok()) {
        TRY(print("Shutting down existing daemon...\n"));
        // A failed shutdown request only warns, and the restart goes on to the connection below.
        if (auto stopped = running->shutdown(); !stopped.ok()) {
            (void)write_stderr("Warning: shutdown request failed: " + stopped.error().message() +
                               "\n");
        }
        // Gives the old daemon time to go away, so that the connection below does not reach it
        // again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
        TRY(print("No running daemon found.\n"));
    }
    TRY(print("Starting daemon...\n"));
    auto client = DaemonClient::connect();
    if (!client.ok()) {
        return err(CliError::parse("Failed to start daemon: " + client.error().message()));
    }
    // Asked only for the version; if it fails, the start still counts as a success and the message
    // leaves the version out.
    auto status = client->status();
    return print(status.ok() ? "Daemon started (v" + status->version + ")\n"
                             : std::string("Daemon started.\n"));
}

Result<void, CliError> handle_logs(std::size_t lines) {
    const auto path = daemon::paths::log_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return print("No daemon log file found at: " + path.string() +
                     "\nThe daemon may not have been started yet.\n");
    }
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Measures the file actually opened, which may differ from the one seen by the earlier stat if
    // the log was replaced in between. When open fails, fstat is not called, so errno still holds
    // the reason.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        return err(CliError::io(platform::system_message(errno)));
    }
    if (st.st_size == 0) return print("Daemon log file is empty.\n");
    auto kept = last_lines(fd.get(), lines);
    if (!kept.ok()) return err(CliError::io(std::move(kept).error()));
    std::string text = "--- " + path.string() + " (last " + std::to_string(lines) + " lines) ---\n";
    for (const std::string& line : *kept) text += line + "\n";
    return print(text);
}

}  // namespace tarvic::cli::daemon_control
