// Starting a session: the pseudo-terminal, the child with the terminal environment, the trace,
// the emulator and the two threads.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include "base/log.h"
#include "daemon/sessions/registry.h"
#include "daemon/sessions/threads.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/pty.h"

namespace tarvic::daemon::sessions {

namespace {

constexpr std::string_view TARGET = "tarvic_daemon::pty";

std::uint16_t clamp(std::uint16_t value, std::uint16_t low) {
    return std::clamp<std::uint16_t>(value, low, 1000);
}

// The user's login shell from the password database; /bin/sh when it names none.
std::string login_shell() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_shell != nullptr && *found->pw_shell != '\0') {
        return found->pw_shell;
    }
    return "/bin/sh";
}

// Later pairs replace earlier ones of the same name, in place.
void set_variable(std::vector<std::pair<std::string, std::string>>& env, std::string name,
                  std::string value) {
    for (auto& pair : env) {
        if (pair.first == name) {
            pair.second = std::move(value);
            return;
        }
    }
    env.emplace_back(std::move(name), std::move(value));
}

// The system's text, after the directory when it is the one the child could not enter (a
// project folder since removed): "working directory {path}: {text}".
std::string start_failure(const std::error_code& error, const platform::Command& command) {
    if (error.category() != platform::working_directory_category() || !command.cwd) {
        return error.message();
    }
    return "working directory " + command.cwd->string() + ": " + error.message();
}

}  // namespace

Result<ManagedSession, std::string> spawn_pty_session(SpawnParams params) {
    const std::uint16_t cols = clamp(params.cols, 4);
    const std::uint16_t rows = clamp(params.rows, 1);
    auto pty = platform::open_pty({cols, rows});
    if (!pty.ok()) return err("Failed to open PTY: " + pty.error().message());

    platform::Command command;
    command.argv.push_back(params.program);
    command.argv.insert(command.argv.end(), params.args.begin(), params.args.end());
    command.cwd = params.cwd;
    command.terminal = pty->slave_path;
    set_variable(command.env, "SHELL", login_shell());
    set_variable(command.env, "TERM", "xterm-256color");
    set_variable(command.env, "COLORTERM", "truecolor");
    set_variable(command.env, "TERM_PROGRAM", "Tarvic");
    set_variable(command.env, "TERM_PROGRAM_VERSION", "0.1.0");
    set_variable(command.env, "COLUMNS", std::to_string(cols));
    set_variable(command.env, "LINES", std::to_string(rows));
    for (auto& [name, value] : params.env) set_variable(command.env, name, value);

    // A failed start leaves no child: spawn() reports a failed exec after reaping it.
    auto child = platform::spawn(command);
    if (!child.ok()) {
        return err("Failed to spawn process: " + start_failure(child.error(), command));
    }
    // Input is written without waiting (see PtyInput); the reader shares the flag and polls.
    const int flags = ::fcntl(pty->master.get(), F_GETFL);
    platform::Fd reader(::fcntl(pty->master.get(), F_DUPFD_CLOEXEC, 0));
    auto input_wake = platform::Notifier::create();
    if (!reader || !input_wake.ok() ||
        ::fcntl(pty->master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        const std::string text =
            input_wake.ok() ? platform::last_error().message() : input_wake.error().message();
        ::kill(child->pid(), SIGKILL);
        (void)child->wait();
        return err("Failed to get PTY reader: " + text);
    }

    std::shared_ptr<TraceSlot> trace;
    if (auto opened = open_trace(params.id, cols, rows, params.trace_dir); opened.ok()) {
        trace = std::move(*opened);
    } else {
        log::warn(
            TARGET,
            "tarvic-term PTY trace open failed for session {}: {} — continuing without capture",
            params.id, opened.error());
    }
    params.metadata.pid = static_cast<std::uint32_t>(child->pid());
    auto core = std::make_shared<SessionCore>(
        params.id, std::move(params.metadata), std::move(pty->master), std::move(*input_wake),
        child->pid(), std::move(params.broker), std::move(trace), std::move(params.closing));
    auto [sender, receiver] = CommandQueue::create();
    auto emulator = std::make_shared<SessionEmulator>(cols, rows);
    EventProducers producers(core.get(), [core](void*) { core->subscribers.close(); });
    const bool processing =
        spawn_command_processor(*params.threads, core, std::move(receiver), emulator, producers);
    if (!processing || !spawn_reader_thread(*params.threads, core, std::move(emulator),
                                            std::move(reader), sender, producers)) {
        // The processor, if it started, ends as the queue closes with the last sender.
        (void)core->child.kill();
        (void)core->child.wait();
        return err(std::string("Failed to spawn process: ") +
                   std::make_error_code(std::errc::resource_unavailable_try_again).message());
    }
    return ManagedSession{std::move(core), std::move(sender), std::nullopt, params.shell_kind,
                          std::move(producers)};
}

std::string build_source_command(ShellKind kind, const std::string& path) {
    switch (kind) {
        case ShellKind::PowerShell:
            return "Invoke-Expression (Get-Content -Raw " + kind.quote(path) + ")\n";
        case ShellKind::Cmd:
            log::warn(TARGET,
                      "Long action commands are not supported on cmd.exe; falling back to POSIX "
                      "dot-source which will not execute");
            return ". " + kind.quote(path) + "\n";
        case ShellKind::Posix:
        case ShellKind::Other:
            break;
    }
    return ". " + kind.quote(path) + "\n";
}

}  // namespace tarvic::daemon::sessions
