// Process start on posix_spawn, which glibc runs with vfork semantics and which reports a failed
// exec as its own result, so nothing runs in the child between fork and exec but the C library's
// own async-signal-safe steps.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/path_search.h"

extern char** environ;

namespace tarvic::platform {

namespace {

// The process environment with the command's variables over it, for the PATH lookup.
class CommandEnvironment final : public Environment {
  public:
    explicit CommandEnvironment(const Command& command) : m_command(command) {}
    std::optional<std::string> get(const std::string& name) const override {
        for (const auto& [key, value] : m_command.env) {
            if (key == name) return value;
        }
        return process_environment().get(name);
    }

  private:
    const Command& m_command;
};

// "NAME=value" entries: the inherited ones the command does not set, then the command's.
std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& variable : command.env) replaced = replaced || variable.first == name;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : command.env) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child's standard output and error, when they go to pipes instead (-1: no redirection).
struct Redirect {
    int out = -1;
    int err = -1;
};

int prepare(SpawnSetup& setup, const Command& command, const Redirect& redirect) {
    // Dispositions this process set (SIG_IGN for SIGPIPE, say) must not leak into the child.
    sigset_t all;
    ::sigfillset(&all);
    sigset_t none;
    ::sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (command.new_session || command.terminal) flags |= POSIX_SPAWN_SETSID;
    int failed = ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (failed == 0) failed = ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (failed == 0) failed = ::posix_spawnattr_setflags(&setup.attributes, flags);
    if (failed == 0 && command.terminal) {
        // A session leader without a controlling terminal that opens a terminal acquires it.
        failed = ::posix_spawn_file_actions_addopen(&setup.actions, 0, command.terminal->c_str(),
                                                    O_RDWR, 0);
        for (int fd = 1; fd < 3 && failed == 0; ++fd) {
            failed = ::posix_spawn_file_actions_adddup2(&setup.actions, 0, fd);
        }
    } else if (failed == 0 && command.stdio == Stdio::Null) {
        const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
        for (int fd = 0; fd < 3 && failed == 0; ++fd) {
            failed =
                ::posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", modes[fd], 0);
        }
    }
    if (failed == 0 && redirect.out >= 0) {
        failed = ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        if (failed == 0)
            failed = ::posix_spawn_file_actions_adddup2(&setup.actions, redirect.out, 1);
        if (failed == 0)
            failed = ::posix_spawn_file_actions_adddup2(&setup.actions, redirect.err, 2);
    }
    if (failed == 0 && command.cwd) {
        failed = ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());
    }
    return failed;
}

Result<std::string, std::error_code> program_path(const Command& command) {
    const std::string& program = command.argv.front();
    if (program.find('/') != std::string::npos) return program;
    const auto found = find_on_path(program, CommandEnvironment(command));
    if (!found) return err(std::make_error_code(std::errc::no_such_file_or_directory));
    return found->string();
}

ExitStatus exit_status(int status) {
    if (WIFSIGNALED(status)) return {ExitStatus::Kind::Signaled, WTERMSIG(status)};
    return {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

Result<Child, std::error_code> spawn_redirected(const Command& command, const Redirect& redirect) {
    if (command.argv.empty()) return err(std::make_error_code(std::errc::invalid_argument));
    const std::string path = TRY(program_path(command));
    std::vector<std::string> args = command.argv;
    std::vector<std::string> env = child_environment(command);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    SpawnSetup setup;
    if (const int failed = prepare(setup, command, redirect); failed != 0) {
        return err(errno_code(failed));
    }
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes,
                                     argv.data(), envp.data());
    if (failed != 0) return err(errno_code(failed));
    return Child(pid);
}

// Reads both pipes until each reaches its end, so that a child filling one of them never waits
// for this process to drain the other.
Result<void, std::error_code> drain(Fd& out_pipe, Fd& err_pipe, Output& output) {
    Fd* pipes[2] = {&out_pipe, &err_pipe};
    std::string* sinks[2] = {&output.out, &output.err};
    char buffer[8192];
    while (out_pipe.valid() || err_pipe.valid()) {
        pollfd fds[2];
        for (int i = 0; i < 2; ++i) fds[i] = {pipes[i]->get(), POLLIN, 0};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        for (int i = 0; i < 2; ++i) {
            if (!pipes[i]->valid() || fds[i].revents == 0) continue;
            const ssize_t n = ::read(pipes[i]->get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return err(last_error());
            if (n == 0) pipes[i]->reset();
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
    }
    return Ok{};
}

}  // namespace

Result<Child, std::error_code> spawn(const Command& command) {
    return spawn_redirected(command, Redirect{});
}

Result<Fd, std::error_code> watch_end(pid_t pid) {
    // pidfd_open: its descriptor is always close-on-exec.
    Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd) return err(last_error());
    return fd;
}

Result<Output, std::error_code> run_output(const Command& command) {
    Pipe out_pipe = TRY(make_pipe());
    Pipe err_pipe = TRY(make_pipe());
    Child child =
        TRY(spawn_redirected(command, Redirect{out_pipe.write.get(), err_pipe.write.get()}));
    out_pipe.write.reset();
    err_pipe.write.reset();
    Output output;
    auto drained = drain(out_pipe.read, err_pipe.read, output);
    output.status = TRY(child.wait());
    if (!drained.ok()) return err(drained.error());
    return output;
}

Result<ExitStatus, std::error_code> Child::wait() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) return err(last_error());
    }
    return exit_status(status);
}

Result<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) return std::optional<ExitStatus>(exit_status(status));
        if (done == 0) return std::optional<ExitStatus>();
        if (errno != EINTR) return err(last_error());
    }
}

}  // namespace tarvic::platform
