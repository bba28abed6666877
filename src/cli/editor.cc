// The body editor over a temporary file and a child process running $EDITOR.
#include "cli/editor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/unicode.h"
#include "platform/environment.h"

extern char** environ;

namespace tarvic::cli::prompt {

using commands::CliError;

namespace {

constexpr const char* DEFAULT_EDITOR = "vi";
constexpr const char* FILE_PATTERN = "tarvic-edit-XXXXXX.md";
constexpr int SUFFIX_LENGTH = 3;  // ".md"

std::string system_message(int error) { return std::strerror(error); }

// The temporary file; removed when the edit ends, whatever way it ends.
class TempFile {
  public:
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { ::unlink(m_path.c_str()); }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

std::string temp_directory(const platform::Environment& env) {
    std::optional<std::string> dir = env.get("TMPDIR");
    if (!dir || dir->empty()) return "/tmp";
    return *dir;
}

Result<void, std::string> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(system_message(errno));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok{};
}

// Creates the file (mode 0600, never an existing one) and writes the seed into it.
Result<std::unique_ptr<TempFile>, CliError> create_seeded(const platform::Environment& env,
                                                          std::string_view seed) {
    std::string pattern = temp_directory(env);
    if (pattern.back() != '/') pattern += '/';
    pattern += FILE_PATTERN;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemps(name.data(), SUFFIX_LENGTH, O_CLOEXEC);
    if (fd < 0) return err(CliError::io(system_message(errno)));
    auto file = std::make_unique<TempFile>(name.data());
    auto written = write_all(fd, seed);
    const int closed = ::close(fd);
    if (written.ok() && closed != 0) written = err(system_message(errno));
    if (!written.ok()) {
        return err(CliError::io(written.error() + " at path \"" + file->path() + "\""));
    }
    return file;
}

// Restores the dispositions of SIGINT and SIGQUIT, which the terminal also sends to this process
// while the editor runs in the foreground; ignoring them keeps the temporary file from being
// left behind.
class IgnoreTerminalSignals {
  public:
    IgnoreTerminalSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &m_int);
        ::sigaction(SIGQUIT, &ignore, &m_quit);
    }
    ~IgnoreTerminalSignals() {
        ::sigaction(SIGINT, &m_int, nullptr);
        ::sigaction(SIGQUIT, &m_quit, nullptr);
    }
    IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
    IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;

  private:
    struct sigaction m_int {};
    struct sigaction m_quit {};
};

enum class EditorExit { Success, Failure };

// Runs the editor with the path as its only argument and waits for it; the start error's text
// when it cannot be started.
Result<EditorExit, std::string> run_editor(const std::string& editor, const std::string& path) {
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGINT);
    ::sigaddset(&defaults, SIGQUIT);
    ::sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    IgnoreTerminalSignals ignored;
    std::vector<char*> argv{const_cast<char*>(editor.c_str()), const_cast<char*>(path.c_str()),
                            nullptr};
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, editor.c_str(), nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return err(system_message(spawned));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return err(system_message(errno));
    }
    const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return success ? EditorExit::Success : EditorExit::Failure;
}

Result<std::string, CliError> read_back(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(CliError::io(system_message(errno)));
    std::string text;
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            return err(CliError::io(system_message(saved)));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!unicode::is_valid_utf8(text)) {
        return err(CliError::io("stream did not contain valid UTF-8"));
    }
    return text;
}

std::string chosen_editor(const platform::Environment& env) {
    std::optional<std::string> editor = env.get("EDITOR");
    if (!editor || !unicode::is_valid_utf8(*editor)) return DEFAULT_EDITOR;
    return *editor;
}

}  // namespace

Result<std::string, CliError> edit_body_in_editor(std::string_view seed) {
    return edit_body_in_editor(seed, platform::process_environment());
}

Result<std::string, CliError> edit_body_in_editor(std::string_view seed,
                                                  const platform::Environment& env) {
    std::unique_ptr<TempFile> file = TRY(create_seeded(env, seed));
    const std::string editor = chosen_editor(env);
    auto exit = run_editor(editor, file->path());
    if (!exit.ok()) {
        return err(CliError::parse("Failed to launch editor '" + editor + "': " + exit.error()));
    }
    if (*exit == EditorExit::Failure) return err(CliError::cancelled());
    return read_back(file->path());
}

}  // namespace tarvic::cli::prompt
