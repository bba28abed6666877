// The `notify-hook` command, an internal surface that agent sessions call.
#include "cli/routes/notify_hook.h"

#include <cstdlib>
#include <iostream>

#include "cli/args/command.h"
#include "cli/hooks/notify_hook.h"
#include "base/unicode.h"
#include "cli/routes/commands.h"

namespace tarvic::cli {
namespace {

args::Command notify_hook_grammar() {
    return args::Command("notify-hook")
        .about("Internal: Claude Code Notification-hook adapter")
        .long_about(
            "Internal: Claude Code Notification-hook adapter.\n"
            "\n"
            "Reads a single JSON object from stdin (the `Notification` hook event CC sends to "
            "hook commands \u2014 `{ \"notification_type\": \"...\", \"message\": \"...\" }`) and "
            "writes a JSON object `{ \"terminalSequence\": \"<OSC9 bytes>\" }` to stdout. The OSC "
            "9 sequence emitted into the PTY is picked up by Tarvic's daemon and surfaced as an "
            "in-app notification.\n"
            "\n"
            "Tarvic auto-injects this command into the `--settings` JSON of every Claude Code "
            "session. End users normally don't invoke it directly, but it's a stable, "
            "undocumented surface \u2014 same shape as the rest of the CLI \u2014 so it's safe to "
            "script against.");
}

Result<Commands, std::string> convert(args::Matches&) { return Commands{NotifyHookCommand{}}; }

RouteResult run(Commands&, const RouteContext&) {
    const char* id = std::getenv("TARVIC_SESSION_ID");
    std::optional<std::string> session_id;
    if (id != nullptr && unicode::is_valid_utf8(id)) session_id = id;
    auto done = hooks::handle_notify_hook(std::cin, std::cout, std::cerr, session_id);
    if (!done.ok()) return err(RouteError(std::move(done).error()));
    return Ok{};
}

}  // namespace

const CommandDescriptor NOTIFY_HOOK_COMMAND{notify_hook_grammar, convert, run};

}  // namespace tarvic::cli
