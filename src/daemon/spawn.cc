// Executable search and the detached start of the daemon by a double fork.
#include "daemon/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/exe_path.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/open_files.h"

namespace tarvic::daemon::spawn {

namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

Result<void, SpawnError> io_failure(int code) {
    return err(SpawnError{SpawnError::Kind::Io, sys::IoError::from_errno(code)});
}

// In the grandchild: the errno of the step that failed goes back through `report`.
[[noreturn]] void report_failure(int report) {
    const int code = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &code, sizeof code);
    ::_exit(127);
}

// The grandchild: the leader of a new session, its standard streams on the null device, no other
// descriptor of the starting command (a pipe whose end its own caller waits for, say), every
// signal unblocked, the soft limit of open files the starting command's user had (`open_files`,
// when the starting command raised its own), then the daemon's program; a failure's errno goes
// back through `report`, which waits on descriptor 3 for the exec. Only async-signal-safe calls:
// the parent may have other threads.
[[noreturn]] void exec_daemon(const char* path, char* const argv[], int null_fd, int report,
                              std::optional<rlim_t> open_files) {
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Above the standard streams first: a command running without them made its pipe there.
    const int above = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (above < 0) report_failure(report);
    for (int target = 0; target < 3; ++target) {
        if (!platform::keep_as(null_fd, target)) report_failure(above);
    }
    if (above != 3 && ::dup3(above, 3, O_CLOEXEC) != 3) report_failure(above);
    platform::close_from(4);
    if (open_files && !platform::apply_open_files_limit(*open_files)) report_failure(3);
    ::execv(path, argv);
    report_failure(3);
}

}  // namespace

std::string SpawnError::message() const {
    switch (kind) {
        case Kind::Io:
            return "I/O error: " + io.text;
        case Kind::StartTimeout:
            return "daemon failed to start within " + std::to_string(START_TIMEOUT_SECS) + "s";
        case Kind::BinaryNotFound:
            break;
    }
    return "could not locate tarvic binary";
}

std::optional<fs::path> which_binary(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const fs::path dir(rest.substr(0, colon));
        if (dir.is_absolute()) {
            fs::path candidate = dir / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

Result<fs::path, SpawnError> find_tarvic_binary() {
    if (auto self = platform::current_exe(); self.ok()) {
        const fs::path name = self->filename();
        if ((name == "tarvic" || name == "tarvic-cli") && is_executable_file(*self)) return *self;
        if (self->has_parent_path()) {
            fs::path sibling = self->parent_path() / "tarvic-cli";
            if (is_executable_file(sibling)) return sibling;
        }
    }
    for (std::string_view name : {"tarvic-cli", "tarvic"}) {
        if (auto found = which_binary(name)) return *found;
    }
    return err(SpawnError{SpawnError::Kind::BinaryNotFound, {}});
}

Result<void, SpawnError> spawn_daemon(const fs::path& executable) {
    platform::Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd.valid()) return io_failure(errno);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return io_failure(errno);
    platform::Fd report_read(pipe_fds[0]);
    platform::Fd report_write(pipe_fds[1]);
    std::string path = executable.string();
    std::string daemon_word = "daemon";
    std::string run_word = "run";
    char* const argv[] = {path.data(), daemon_word.data(), run_word.data(), nullptr};
    // The daemon raises its own limit and gives its sessions the one it started with: that must
    // be the user's, not the one a server starting it (the dev server) raised for itself.
    const std::optional<rlim_t> open_files = platform::child_open_files_limit();

    const pid_t child = ::fork();
    if (child < 0) return io_failure(errno);
    if (child == 0) {
        // The daemon is not this process's child: nobody here will wait for it.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            exec_daemon(path.c_str(), argv, null_fd.get(), report_write.get(), open_files);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    report_write.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return io_failure(EAGAIN);
    // The pipe closes without a word when the program was loaded.
    int code = 0;
    const auto got =
        platform::read_full(report_read.get(), reinterpret_cast<char*>(&code), sizeof code);
    if (got.ok() && *got == sizeof code) return io_failure(code);
    return Ok{};
}

}  // namespace tarvic::daemon::spawn
