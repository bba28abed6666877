// Attaching: the lookup, the three connections, raw mode and the loop (attach_loop.cc).
#include "cli/sessions/attach.h"

#include <unistd.h>

#include "cli/sessions/attach_loop.h"
#include "cli/sessions/lookup.h"
#include "cli/sessions/mode_tracker.h"
#include "cli/sessions/raw_terminal.h"
#include "commands/context.h"
#include "commands/stdio.h"
#include "daemon/transport.h"
#include "fs/provider.h"
#include "launcher/launcher.h"
#include "platform/io.h"
#include "platform/terminal.h"

namespace tarvic::cli::sessions {

namespace {

using daemon::types::SessionStatus;

void say(std::string_view text) { (void)commands::write_stderr(text); }

// A further connection to the daemon the lookup found running.
Result<daemon::Link, CliError> connect_again() {
    auto fd = daemon::transport::connect();
    if (!fd.ok()) {
        return err(connect_error(daemon::ClientError::from(std::move(fd).error())));
    }
    return daemon::Link{std::move(*fd), {}};
}

// Gives the terminal back as the session found it (what the session turned on turned off, the
// cursor shown), then writes the line that tells how the attach ended, on the screen the person
// returns to, and makes sure the next text starts a line of its own.
void give_back(ModeTracker& modes, std::string_view ending) {
    (void)platform::write_all(STDOUT_FILENO, modes.give_back());
    // Only now: a signal before the write is done still finds the whole farewell.
    RawTerminal::set_farewell(modes.farewell());
    std::string text = with_line_ends(ending, modes.line_ends());
    modes.feed(text);
    if (!modes.at_margin()) text += with_line_ends("\n", modes.line_ends());
    say(text);
}

}  // namespace

std::string exit_code_text(std::optional<std::int32_t> code) {
    return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::optional<std::string> lookup_artifact_title(const std::optional<std::string>& artifact_id) {
    if (!artifact_id) return std::nullopt;
    auto provider = commands::load_provider(std::nullopt);
    if (!provider.ok()) return std::nullopt;
    auto artifact = provider->load_artifact(*artifact_id);
    if (!artifact) return std::nullopt;
    return artifact->title;
}

Result<void, CliError> do_attach(const std::string& session_id) {
    SessionInfo session;
    {
        DaemonClient lookup = TRY(connect());
        auto info = lookup.get_session_info(session_id);
        if (!info.ok()) {
            return err(CliError::daemon("Failed to get session info: " + info.error().message()));
        }
        if (!info->has_value()) {
            return err(CliError::daemon("Session '" + session_id + "' not found"));
        }
        session = std::move(**info);
    }
    if (session.status == SessionStatus::Exited) {
        return err(CliError::daemon("Session '" + session_id + "' has already exited (code: " +
                                    exit_code_text(session.exit_code) + ")"));
    }
    // Standard output may be a pipe that closes: the title and the output written there are then
    // lost, instead of the process ending with the terminal still raw.
    commands::SigpipeGuard sigpipe;
    say("Attaching to session '" + session.label + "' (" + session_id + ")...\n");
    say("Press Ctrl-\\ to detach.\n\n");
    launcher::write_title_sequence(
        session.native_terminal_title(lookup_artifact_title(session.artifact_id)));

    daemon::Link stream = TRY(connect_again());
    if (auto subscribed = subscribe_link(stream, session_id); !subscribed.ok()) {
        return err(
            CliError::daemon("Failed to subscribe to session: " + subscribed.error().message()));
    }
    SessionWriter writer(TRY(connect_again()));

    // A failed query reads as 0 by 0: no initial resize then.
    const auto size = platform::window_size(STDOUT_FILENO).value_or(platform::WindowSize{});
    if (size.cols != 0 && size.rows != 0) {
        auto resized = ok_answer(writer.exchange(
            daemon::protocol::request::ResizeSession{session_id, size.cols, size.rows}));
        if (!resized.ok()) {
            say("Warning: failed to send initial resize: " + resized.error().message() + "\n");
        }
    }

    // The session's output is followed from here on: every way out turns off what it turned on
    // and shows the cursor, which its replay starts by hiding.
    auto raw = RawTerminal::enter();
    ModeTracker modes(raw ? LineEnds::CrLf : LineEnds::Lf);
    RawTerminal::set_farewell(modes.farewell());
    give_back(modes, run_attach_loop(session_id, std::move(stream), writer, modes));
    if (raw) raw->restore();
    say("Detached.\n");
    return Ok{};
}

}  // namespace tarvic::cli::sessions
