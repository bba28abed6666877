// The `notify-hook` command, an internal surface that agent sessions call.
#include "cli/routes/notify_hook.h"

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "base/unicode.h"
#include "cli/args/command.h"
#include "cli/hooks/notify_hook.h"
#include "cli/routes/commands.h"
#include "platform/io.h"

namespace tarvic::cli {
namespace {

// Declares no arguments: the event arrives on standard input and the session id through the
// environment.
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

// Hands each write to a descriptor at once, as std::cout with a flush after every write would,
// without the standard streams, whose set-up every start of the program would pay for.
class DescriptorBuf : public std::streambuf {
  public:
    // The descriptor is only borrowed; this class never closes it.
    explicit DescriptorBuf(int fd) : m_fd(fd) {}

  protected:
    // No put area is ever set, so each single character put into the stream lands here and is
    // written at once. An eof argument carries no character and is answered with success; a failed
    // write returns eof, which the stream turns into its error state.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return platform::write_all(m_fd, {&byte, 1}).ok() ? c : traits_type::eof();
    }

    // Writes a whole run of characters in one call instead of one by one through overflow. The
    // result is all or nothing: a failed write counts as 0 even if some bytes went out.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        return platform::write_all(m_fd, {data, static_cast<std::size_t>(size)}).ok() ? size : 0;
    }

  private:
    int m_fd;
};

// There is nothing to take from the matches, so this cannot fail.
Result<Commands, std::string> convert(args::Matches&) { return Commands{NotifyHookCommand{}}; }

// Gathers the session id and the whole input, then lets handle_notify_hook write to unbuffered
// streams over the two output descriptors.
RouteResult run(Commands&, const RouteContext&) {
    const char* id = std::getenv("TARVIC_SESSION_ID");
    std::optional<std::string> session_id;
    // An unset variable and one that is not valid UTF-8 are treated alike: the handler gets no
    // session id, and the command still goes on.
    if (id != nullptr && unicode::is_valid_utf8(id)) session_id = id;
    auto input = platform::read_all(STDIN_FILENO);
    // A failed read ends the command before the handler has run, so nothing has been written to
    // standard output.
    if (!input.ok()) return err(RouteError(commands::CliError::io(input.error().message())));
    // The buffers are declared before the streams that point to them, so they are destroyed after
    // them.
    DescriptorBuf out_buf(STDOUT_FILENO), err_buf(STDERR_FILENO);
    std::ostream out(&out_buf), errors(&err_buf);
    auto done = hooks::handle_notify_hook(*input, out, errors, session_id);
    if (!done.ok()) return err(RouteError(std::move(done).error()));
    return Ok{};
}

}  // namespace

const CommandDescriptor NOTIFY_HOOK_COMMAND{notify_hook_grammar, convert, run};

}  // namespace tarvic::cli
