// Process start by vfork and exec: the child shares this process's memory until its exec, so it
// runs only async-signal-safe system calls on what the parent prepared, and a failed exec is
// reported through that memory before spawn() returns.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/open_files.h"
#include "platform/path_search.h"

extern char** environ;

namespace tarvic::platform {

namespace {

// chdir's errno in the child: the system's text, and the generic errno conditions.
class WorkingDirectoryCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "working directory"; }
    std::string message(int code) const override { return system_message(code); }
    std::error_condition default_error_condition(int code) const noexcept override {
        return errno_code(code).default_error_condition();
    }
};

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

// The child's standard output and error, when they go to pipes instead (-1: no redirection).
struct Redirect {
    int out = -1;
    int err = -1;
};

// Everything the child does before its exec, prepared by the parent: the child allocates nothing.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    const char* terminal = nullptr;
    bool null_stdio = false;
    bool new_session = false;
    Redirect redirect;
    std::optional<rlim_t> open_files;
};

// What the child tells the parent through their shared memory when it cannot run the program.
struct ChildFailure {
    volatile int error = 0;  // the errno of the step that failed
    volatile bool in_working_directory = false;
};

// In the child: the errno of the step that failed goes to the parent, and the child ends.
[[noreturn]] void child_failed(ChildFailure* failure) {
    failure->error = errno != 0 ? errno : ECHILD;
    ::_exit(127);
}

// In the child: opens `path` as descriptor `target`.
bool open_as(const char* path, int flags, int target) {
    const int fd = ::open(path, flags);
    if (fd < 0) return false;
    if (fd == target) return true;
    const bool moved = ::dup2(fd, target) == target;
    ::close(fd);
    return moved;
}

// In the child: its standard input, output and error as the plan asks.
bool set_streams(const ChildPlan& plan) {
    if (plan.terminal != nullptr) {
        // A session leader without a controlling terminal that opens a terminal acquires it.
        if (!open_as(plan.terminal, O_RDWR, 0)) return false;
        if (::dup2(0, 1) < 0 || ::dup2(0, 2) < 0) return false;
    } else if (plan.null_stdio) {
        const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
        for (int fd = 0; fd < 3; ++fd) {
            if (!open_as("/dev/null", modes[fd], fd)) return false;
        }
    }
    if (plan.redirect.out >= 0) {
        // A pipe made while this process ran without standard output already is descriptor 1.
        if (!open_as("/dev/null", O_RDONLY, 0)) return false;
        if (!keep_as(plan.redirect.out, 1) || !keep_as(plan.redirect.err, 2)) return false;
    }
    return true;
}

// The child, between vfork and exec. Every signal starts at its default action: dispositions
// this process set (SIG_IGN for SIGPIPE, say) must not leak into the child, nor may a handler
// of this process run in it before the exec. All signals stay blocked until then. Descriptors
// past the standard three are closed: ours are close-on-exec, but a library's may not be, and one
// this process inherited is not ours to pass on.
[[noreturn]] void run_child(const ChildPlan& plan, ChildFailure* failure) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &default_action, nullptr);
    }
    if ((plan.new_session || plan.terminal != nullptr) && ::setsid() < 0) child_failed(failure);
    if (!set_streams(plan)) child_failed(failure);
    close_from(3);
    if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) {
        failure->in_working_directory = true;
        child_failed(failure);
    }
    if (plan.open_files && !apply_open_files_limit(*plan.open_files)) child_failed(failure);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    child_failed(failure);
}

// Starts the child of `plan`; the errno of the step that failed, with the child reaped, when it
// could not run the program.
Result<pid_t, std::error_code> start_child(const ChildPlan& plan) {
    sigset_t all;
    ::sigfillset(&all);
    sigset_t old_mask;
    ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
    ChildFailure failure;
    const pid_t pid = ::vfork();
    if (pid == 0) run_child(plan, &failure);
    const int vfork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (pid < 0) return err(errno_code(vfork_error));
    if (failure.error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (failure.in_working_directory) {
            return err(std::error_code(failure.error, working_directory_category()));
        }
        return err(errno_code(failure.error));
    }
    return pid;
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

    ChildPlan plan;
    plan.path = path.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    if (command.cwd) plan.cwd = command.cwd->c_str();
    if (command.terminal) plan.terminal = command.terminal->c_str();
    plan.null_stdio = command.stdio == Stdio::Null;
    plan.new_session = command.new_session;
    plan.redirect = redirect;
    plan.open_files = child_open_files_limit();
    return Child(TRY(start_child(plan)));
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

const std::error_category& working_directory_category() {
    static const WorkingDirectoryCategory category;
    return category;
}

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
