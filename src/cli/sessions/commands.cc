// The session commands over the daemon client.
#include "cli/sessions/commands.h"

#include "base/utf8.h"
#include "cli/sessions/attach.h"
#include "cli/sessions/lookup.h"
#include "cli/sessions/picker.h"
#include "commands/stdio.h"
#include "launcher/command_line.h"
#include "platform/exe_path.h"
#include "platform/url_opener.h"

namespace tarvic::cli::sessions {

namespace {

using commands::print;

// Each command first turns what was typed into a full session id, then acts on that id through the
// daemon client, a terminal launcher or the app's URL. The list command prints the sessions or
// hands them to the picker, and the picker's choice ends in the same helpers that the direct
// commands use. Failures travel up as CliError, which the list command wraps into a RouteError for
// its caller. Listing and attaching close their own daemon client before the picker or the attach
// takes over.
constexpr std::size_t TITLE_ID_CHARACTERS = 8;

Result<void, CliError> kill(DaemonClient& client, const std::string& session_id) {
    auto killed = client.kill_session(session_id, false);
    if (!killed.ok()) {
        return err(CliError::daemon("Failed to kill session: " + killed.error().message()));
    }
    return print("Session terminated.\n");
}

// Passing no app leaves the choice to pick_launcher: the current terminal's launcher first, then
// the default one.
Result<void, CliError> attach_in_new_tab(const std::string& session_id) {
    DaemonClient client = TRY(connect());
    return spawn_native_terminal_for_session(client, session_id, std::nullopt);
}

// A URL that can't be opened is not an error of the command: the reason goes to stderr and the id
// to stdout, so the result is still Ok unless that last print fails.
Result<void, CliError> open_in_app(const std::string& session_id) {
    auto opened = platform::open_url("tarvic://session/" + session_id);
    if (!opened.ok()) {
        (void)commands::write_stderr("Failed to open Tarvic: " + opened.error() + "\n");
        return print("Session ID: " + session_id + "\n");
    }
    return Ok{};
}

// Takes the full id the picker returned, so nothing is resolved again. The list's client is gone
// by now, so the kill case connects anew.
Result<void, CliError> carry_out(PickerAction action, const std::string& session_id) {
    switch (action) {
        case PickerAction::Attach:
            return do_attach(session_id);
        case PickerAction::AttachInNewTab:
            return attach_in_new_tab(session_id);
        case PickerAction::Kill: {
            DaemonClient client = TRY(connect());
            return kill(client, session_id);
        }
        case PickerAction::OpenInApp:
            return open_in_app(session_id);
    }
    // Each case above returns, so only a value without a case gets here.
    return Ok{};
}

RouteResult routed(Result<void, CliError> outcome) {
    if (!outcome.ok()) return err(RouteError(std::move(outcome).error()));
    return Ok{};
}

// The first `count` characters of `text`.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // Stepping by whole characters keeps the cut from splitting a multi-byte one. A text with
    // fewer than `count` characters comes back whole.
    for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) utf8::next(text, pos);
    return std::string(text.substr(0, pos));
}

}  // namespace

RouteResult handle_list(commands::OutputFormat output, bool interactive) {
    std::vector<SessionInfo> sessions;
    {
        // The inner block ends the client's life once the sessions are moved out, so no connection
        // is held while the picker waits for a choice.
        DaemonClient client = TRY(connect());
        auto listed = client.list_sessions(std::nullopt);
        if (!listed.ok()) {
            return err(RouteError(
                CliError::daemon("Failed to list sessions: " + listed.error().message())));
        }
        sessions = std::move(*listed);
    }
    const bool json = output == commands::OutputFormat::Json;
    // Comes before the interactive branch, so the picker is never opened on an empty list. JSON
    // readers still get a valid empty array.
    if (sessions.empty()) return routed(print(json ? "[]\n" : "No active sessions.\n"));
    // JSON output wins over `interactive`: with both set, the list is printed and no picker runs.
    if (json) {
        const std::string text = TRY(sessions_json(sessions));
        return routed(print(text + "\n"));
    }
    if (!interactive) return routed(print(session_table(sessions)));
    const auto [session_id, action] = TRY(interactive_session_picker(sessions));
    return routed(carry_out(action, session_id));
}

Result<void, CliError> handle_attach(const std::string& typed_id) {
    // Declared outside the block so that the id outlives the client, which is closed before
    // do_attach starts.
    std::string session_id;
    {
        DaemonClient client = TRY(connect());
        session_id = TRY(resolve_session_id(client, typed_id));
    }
    return do_attach(session_id);
}

Result<void, CliError> handle_kill(const std::string& typed_id) {
    DaemonClient client = TRY(connect());
    // An ambiguous or unknown prefix returns here, before anything is killed.
    const std::string session_id = TRY(resolve_session_id(client, typed_id));
    return kill(client, session_id);
}

Result<void, CliError> handle_open_in_terminal(const std::string& typed_id,
                                               const std::optional<std::string>& app) {
    DaemonClient client = TRY(connect());
    const std::string session_id = TRY(resolve_session_id(client, typed_id));
    return spawn_native_terminal_for_session(client, session_id, app);
}

// An app given by name never falls back to another one: an unknown id is an error that lists the
// detected launchers. Without a name, the current terminal's launcher is tried before the default.
// With TERM_PROGRAM set to WezTerm but no wezterm program present, the choice is terminal-app.
Result<launcher::LauncherBox, CliError> pick_launcher(const std::optional<std::string>& app,
                                                      const platform::Environment& env) {
    if (app) {
        if (auto chosen = launcher::launcher_by_id(*app, env)) return chosen;
        std::string ids;
        for (const auto& available : launcher::available_launchers(env)) {
            if (!ids.empty()) ids += ", ";
            ids += available->id();
        }
        return err(CliError::daemon("Unknown terminal app '" + *app +
                                    "'. Available: " + (ids.empty() ? "(none detected)" : ids)));
    }
    if (auto current = launcher::launcher_for_current_terminal(env)) return current;
    if (auto fallback = launcher::default_launcher(env)) return fallback;
    return err(CliError::daemon(
        "No native terminal app detected on this system. Pass --app <id> to override."));
}

// Expects a full session id. The steps run from cheapest outcome to last resort: refocus an open
// tab, and only when there is none gather the title and command line and launch. `app` is looked
// up in the process environment, the default of pick_launcher.
Result<void, CliError> spawn_native_terminal_for_session(DaemonClient& client,
                                                         const std::string& session_id,
                                                         const std::optional<std::string>& app) {
    const launcher::LauncherBox chosen = TRY(pick_launcher(app));
    const std::string name(chosen->name());
    // A failed refocus counts the same as finding no tab: both go on to open a new one.
    if (auto refocused = chosen->refocus(session_id); refocused.ok() && *refocused) {
        (void)commands::write_stderr("Refocused existing tab in " + name + ".\n");
        return Ok{};
    }
    // Only a failed request stops here. A successful answer without a session goes on, with a
    // title made from the id.
    auto info = client.get_session_info(session_id);
    if (!info.ok()) {
        return err(CliError::daemon("Failed to look up session info: " + info.error().message()));
    }
    // For a session the daemon doesn't describe, the id "0123456789ab" gives the title
    // "trv:01234567".
    const std::string title =
        info->has_value()
            ? (*info)->native_terminal_title(lookup_artifact_title((*info)->artifact_id))
            : "trv:" + first_characters(session_id, TITLE_ID_CHARACTERS);
    auto program = platform::current_exe();
    if (!program.ok()) return err(CliError::io(program.error().message()));
    // No command line comes back for an id that can't be put into one, so the launch is refused
    // before the terminal sees it.
    const auto command_line = launcher::attach_command_line(program->string(), session_id);
    if (!command_line) {
        return err(CliError::daemon("Failed to launch " + name +
                                    ": the session id holds control characters"));
    }
    auto launched = chosen->launch_with_command(*command_line, title);
    if (!launched.ok()) {
        return err(
            CliError::daemon("Failed to launch " + name + ": " + launched.error().message()));
    }
    (void)commands::write_stderr("Opened in " + name + ".\n");
    return Ok{};
}

}  // namespace tarvic::cli::sessions
