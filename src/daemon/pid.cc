// Writing, reading and checking the daemon's pid file.
#include "daemon/pid.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "platform/exe_path.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/new_file.h"

namespace tarvic::daemon::pid {

namespace {

namespace fs = std::filesystem;

// Keeps a process id in a small file and tells whether it still names a running process of this
// program. The writer fills a temporary file and renames it into place, so a reader opens the old
// file or the new one, not a half-written one. Readers go through read_file and parse_pid;
// check_running adds the liveness test and deletes a stale file, using the device and inode noted
// at reading to recognise it.
constexpr std::size_t MAX_PID_FILE = 64;

// The file's text with the identity of the file it came from.
struct PidFile {
    std::string text;
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<PidFile> read_file(const fs::path& path) {
    // O_NOFOLLOW makes a symbolic link at the path fail, and O_NONBLOCK keeps a FIFO there from
    // blocking the open until a writer comes; fstat then lets only regular files through.
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // One byte over the limit is asked for, so that 65 bytes read shows a file that is too long
    // while 64 still pass.
    PidFile file{std::string(MAX_PID_FILE + 1, '\0'), st.st_dev, st.st_ino};
    const auto got = platform::read_full(fd.get(), file.text.data(), file.text.size());
    // A pid file is a few digits; anything longer is not one.
    if (!got.ok() || *got > MAX_PID_FILE) return std::nullopt;
    file.text.resize(*got);
    return file;
}

std::optional<Pid> parse_pid(std::string_view text) {
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    text = unicode::trim(text);
    // Only one sign is dropped: "+12" gives 12, "++12" fails in the loop and "+" alone is empty.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value never exceeds 4294967295 before the next step and the
        // 64-bit product cannot wrap.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<Pid>(value);
}

// Removes the stale file unless another writer has renamed a new one into place since it was
// read.
void remove_if_same(const fs::path& path, const PidFile& file) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (st.st_dev != file.device || st.st_ino != file.inode) return;
    ::unlink(path.c_str());
}

}  // namespace

Result<void, sys::IoError> write_pid_file(const fs::path& path) {
    fs::path temporary = path;
    temporary.replace_extension("pid.tmp");
    const std::string text = std::to_string(::getpid());
    // One left by a writer that did not finish is taken over.
    ::unlink(temporary.c_str());
    auto file = platform::NewFile::create(AT_FDCWD, temporary.string());
    if (!file.ok()) return err(sys::IoError::from(file.error()));
    auto replaced =
        platform::replace_file(std::move(file).value(), path.string(), text, std::nullopt);
    if (!replaced.ok()) return err(sys::IoError::from(replaced.error()));
    return Ok{};
}

std::optional<Pid> read_pid_file(const fs::path& path) {
    const auto file = read_file(path);
    if (!file) return std::nullopt;
    return parse_pid(file->text);
}

bool is_tarvic_process(Pid pid) {
    if (pid == 0 || pid > static_cast<Pid>(INT32_MAX)) return false;
    auto exe = platform::process_exe(static_cast<pid_t>(pid));
    if (!exe.ok()) return false;
    const std::string path = exe->string();
    return path.find("tarvic-cli") != std::string::npos || path.ends_with("/tarvic");
}

bool is_live_daemon(Pid pid) {
    // Zero or a negative pid_t would make kill address process groups, and ids above INT32_MAX
    // would turn negative in the cast.
    if (pid == 0 || pid > static_cast<Pid>(INT32_MAX)) return false;
    // Signal 0 only tests that the process exists and may be signalled. The executable check
    // catches an id since reused by another program.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 && is_tarvic_process(pid);
}

std::optional<Pid> check_running(const fs::path& path) {
    const auto file = read_file(path);
    if (!file) return std::nullopt;
    const auto pid = parse_pid(file->text);
    if (!pid) return std::nullopt;
    if (is_live_daemon(*pid)) return pid;
    // A file holding 0 parses but is never live, so it is removed here.
    remove_if_same(path, *file);
    return std::nullopt;
}

}  // namespace tarvic::daemon::pid
