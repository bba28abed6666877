// Starting programs with an argument vector, never through a shell, and waiting for them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/fd.h"

namespace tarvic::platform {

// What the child's standard input, output and error are.
enum class Stdio : std::uint8_t {
    Inherit,  // this process's own
    Null,     // /dev/null
};

struct Command {
    // The program and its arguments; argv[0] is a path when it holds a "/", else a name looked
    // up on PATH as find_on_path does (the PATH of `env` when it sets one).
    std::vector<std::string> argv;
    // The child's working directory; this process's own when unset.
    std::optional<std::filesystem::path> cwd;
    // Variables set in the child over the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
    Stdio stdio = Stdio::Inherit;
    // Starts the child in a session of its own (setsid): no controlling terminal, and no signal
    // from this process's terminal reaches it. With Stdio::Null it lives on unnoticed after this
    // process exits, as a daemon does.
    bool new_session = false;
    // A terminal (the slave side of a pseudo-terminal, by path) that becomes the child's
    // standard input, output and error and its controlling terminal, in a session of its own;
    // `stdio` and `new_session` do not apply.
    std::optional<std::filesystem::path> terminal;
};

// How a child ended.
struct ExitStatus {
    enum class Kind : std::uint8_t { Exited, Signaled };
    Kind kind = Kind::Exited;
    // The exit code, or the number of the signal that ended it.
    int code = 0;

    bool success() const { return kind == Kind::Exited && code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A started child. It is not waited for on destruction: a child that is never waited for stays
// a zombie until this process exits.
class Child {
  public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    pid_t pid() const { return m_pid; }
    // Blocks until the child ends.
    Result<ExitStatus, std::error_code> wait();
    // The status when the child has ended, without blocking.
    Result<std::optional<ExitStatus>, std::error_code> try_wait();

  private:
    pid_t m_pid;
};

// Starts the command: every signal the child gets starts at its default action with none
// blocked, it keeps only descriptors 0-2 (every other one is closed before the program starts,
// whoever opened it), and its soft limit of open files is the one this process started with (see
// raise_open_files_limit). Fails with ENOENT when the program is not found and with the system's
// error when it cannot be run (reported by the child before this returns; the child is then
// reaped); an error of working_directory_category() when it cannot enter its working directory.
Result<Child, std::error_code> spawn(const Command& command);

// The category of a start that failed at the child's working directory: the value is chdir's
// errno, the message the system's text for it, and it compares equal to that errno's std::errc.
const std::error_category& working_directory_category();

// A close-on-exec descriptor that becomes readable once process `pid` has ended, whether or not
// it has been reaped; for poll(2).
Result<Fd, std::error_code> watch_end(pid_t pid);

// What a child that ran to its end wrote, and how it ended.
struct Output {
    ExitStatus status;
    std::string out;  // its standard output
    std::string err;  // its standard error
};

// Runs the command to its end with standard input from /dev/null and standard output and error
// collected (the command's own `stdio` is not used). Fails as spawn does, or when reading or
// waiting fails.
Result<Output, std::error_code> run_output(const Command& command);

}  // namespace tarvic::platform
