// The body editor over a temporary file and a child process running $EDITOR.
#include "cli/editor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace tarvic::cli::prompt {

using commands::CliError;

namespace {

constexpr const char* DEFAULT_EDITOR = "vi";
constexpr const char* FILE_PATTERN = "tarvic-edit-XXXXXX.md";
constexpr int SUFFIX_LENGTH = 3;  // ".md"

// The temporary file; removed when the edit fails, and handed over with the text when it
// succeeds.
class TempFile {
  public:
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    const std::string& path() const { return m_path; }
    std::string release() { return std::exchange(m_path, {}); }

  private:
    std::string m_path;
};

std::string temp_directory(const platform::Environment& env) {
    std::optional<std::string> dir = env.get("TMPDIR");
    if (!dir || dir->empty()) return "/tmp";
    return *dir;
}

// Creates the file (mode 0600, never an existing one) and writes the seed into it.
Result<std::unique_ptr<TempFile>, CliError> create_seeded(const platform::Environment& env,
                                                          std::string_view seed) {
    std::string pattern = temp_directory(env);
    if (pattern.back() != '/') pattern += '/';
    pattern += FILE_PATTERN;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    platform::Fd fd(::mkostemps(name.data(), SUFFIX_LENGTH, O_CLOEXEC));
    if (!fd) return err(CliError::io(platform::system_message(errno)));
    auto file = std::make_unique<TempFile>(name.data());
    auto written = platform::write_all(fd.get(), seed);
    auto closed = fd.close();
    if (written.ok()) written = closed;
    if (!written.ok()) {
        return err(CliError::io(written.error().message() + " at path \"" + file->path() + "\""));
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

// Runs the editor with the path as its only argument and waits for it; the start error's text
// when it cannot be started.
Result<platform::ExitStatus, std::error_code> run_editor(const std::string& editor,
                                                         const std::string& path) {
    platform::Command command;
    command.argv = {editor, path};
    IgnoreTerminalSignals ignored;
    platform::Child child = TRY(platform::spawn(command));
    return child.wait();
}

// What the person saved; bytes that are not text stay in their file, which the error names, since
// no record can take them and nothing else holds them.
Result<std::string, CliError> read_back(TempFile& file) {
    auto text = platform::read_file(file.path());
    if (!text.ok()) return err(CliError::io(text.error().message()));
    if (!utf8::is_valid(*text)) {
        return err(CliError::io("stream did not contain valid UTF-8. Your text is in " +
                                file.release() + "."));
    }
    return std::move(text).value();
}

std::string chosen_editor(const platform::Environment& env) {
    std::optional<std::string> editor = env.get("EDITOR");
    if (!editor || !utf8::is_valid(*editor)) return DEFAULT_EDITOR;
    return *editor;
}

}  // namespace

bool has_terminal() { return platform::is_terminal(STDIN_FILENO); }

Result<commands::EditedText, CliError> edit_body_in_editor(std::string_view seed) {
    // An editor started without a terminal cannot be used, and writes its screen into whatever
    // the output goes to.
    if (!has_terminal()) return err(CliError::parse(NO_TERMINAL));
    return edit_body_in_editor(seed, platform::process_environment());
}

Result<commands::EditedText, CliError> edit_body_in_editor(std::string_view seed,
                                                           const platform::Environment& env) {
    std::unique_ptr<TempFile> file = TRY(create_seeded(env, seed));
    const std::string editor = chosen_editor(env);
    auto exit = run_editor(editor, file->path());
    if (!exit.ok()) {
        return err(
            CliError::parse("Failed to launch editor '" + editor + "': " + exit.error().message()));
    }
    if (!exit->success()) {
        const bool signaled = exit->kind == platform::ExitStatus::Kind::Signaled;
        return err(CliError::editor_failed(signaled ? 128 + exit->code : exit->code));
    }
    std::string text = TRY(read_back(*file));
    return commands::EditedText::from_editor(std::move(text), file->release());
}

}  // namespace tarvic::cli::prompt
