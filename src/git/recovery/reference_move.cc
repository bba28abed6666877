// A reference's lock (or HEAD's) made, written and renamed over it here, then the move logged.
#include "git/recovery/reference_move.h"

#include <fcntl.h>
#include <git2.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#include "git/repo.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::reference_move {
namespace {

namespace stdfs = std::filesystem;

int os_failure(std::string_view what, const stdfs::path& path, const std::error_code& error) {
    const std::string text = std::string(what) + " '" + path.string() + "': " + error.message();
    git_error_set_str(GIT_ERROR_OS, text.c_str());
    return GIT_ERROR;
}

// The lock made here: removed when this goes, unless it was renamed over the reference.
struct MadeLock {
    explicit MadeLock(stdfs::path lock) : path(std::move(lock)) {}

    stdfs::path path;
    platform::Fd fd;
    bool made = false;
    bool placed = false;

    MadeLock(const MadeLock&) = delete;
    MadeLock& operator=(const MadeLock&) = delete;
    ~MadeLock() {
        if (made && !placed) ::unlink(path.c_str());
    }
};

// Whether another reference stands where git would keep this one or below it ("refs/heads/a"
// beside "refs/heads/a/b"), loose or packed: git refuses to make it then.
bool collides(const Repository& repository, const std::string& name) {
    constexpr std::size_t AFTER_REFS = 5;
    for (std::size_t slash = name.find('/', AFTER_REFS); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        git_reference* raw = nullptr;
        if (git_reference_lookup(&raw, repository.get(), name.substr(0, slash).c_str()) == 0) {
            git_reference_free(raw);
            return true;
        }
    }
    git_reference_iterator* iterator = nullptr;
    if (git_reference_iterator_glob_new(&iterator, repository.get(), (name + "/*").c_str()) < 0) {
        return false;
    }
    const char* below = nullptr;
    const bool found = git_reference_next_name(&below, iterator) == 0;
    git_reference_iterator_free(iterator);
    return found;
}

// Whether moves of the reference go into a log it does not have yet: git's core.logAllRefUpdates,
// "always" for every reference, true (outside a bare repository where it is not set) for
// branches, remote-tracking branches, notes and HEAD.
bool starts_log(const Repository& repository, std::string_view name) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository.get()) < 0) return false;
    const ConfigPtr config(raw);
    constexpr const char* KEY = "core.logAllRefUpdates";
    int all = 0;
    const int code = git_config_get_bool(&all, config.get(), KEY);
    if (code == GIT_ENOTFOUND) {
        all = git_repository_is_bare(repository.get()) ? 0 : 1;
    } else if (code < 0) {
        const char* value = nullptr;
        return git_config_get_string(&value, config.get(), KEY) == 0 &&
               ::strcasecmp(value, "always") == 0;
    }
    return all != 0 && (name == "HEAD" || name.starts_with("refs/heads/") ||
                        name.starts_with("refs/remotes/") || name.starts_with("refs/notes/"));
}

// The log's line of a move, as git and libgit2 write it: "{old} {new} {name} <{email}> {time}
// {zone}", then a tab and the message on one line where there is one.
std::string log_line(const Repository& repository, const ObjectId& from, const ObjectId& to,
                     const std::string& message) {
    git_signature* raw = nullptr;
    if (git_signature_default(&raw, repository.get()) < 0 &&
        git_signature_now(&raw, "unknown", "unknown") < 0) {
        return {};
    }
    const SignaturePtr who(raw);
    const int offset = who->when.offset;
    const int minutes = offset < 0 ? -offset : offset;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 || who->when.sign == '-' ? '-' : '+',
                  minutes / 60, minutes % 60);
    std::string line = from.hex() + " " + to.hex() + " " + who->name + " <" + who->email + "> " +
                       std::to_string(who->when.time) + " " + zone;
    if (!message.empty()) {
        line += '\t';
        for (const char c : message) line += c == '\n' ? ' ' : c;
        while (line.back() == ' ' || line.back() == '\t') line.pop_back();
    }
    return line + "\n";
}

// Appends the line to the log of the reference `name`, made where it starts one. A log that
// cannot be written is left as it is: the move it would record is made.
void log_move(const Repository& repository, std::string_view name, const std::string& line) {
    const stdfs::path log =
        name == "HEAD"
            ? repository.git_dir() / "logs" / "HEAD"
            : stdfs::path(git_repository_commondir(repository.get())) / "logs" / std::string(name);
    auto fd = platform::open_fd(log, O_WRONLY | O_APPEND);
    if (!fd.ok() && fd.error() == std::errc::no_such_file_or_directory &&
        starts_log(repository, name)) {
        std::error_code ignored;
        stdfs::create_directories(log.parent_path(), ignored);
        fd = platform::open_fd(log, O_WRONLY | O_APPEND | O_CREAT, 0666);
    }
    if (fd.ok()) (void)platform::write_all(fd->get(), line);
}

void call(const Taken& taken, int fd) {
    if (!taken) return;
    if (const auto identity = lock_files::identity_of(fd)) taken(*identity);
}

// Makes the lock of `name`, calls `check` under it (its failure answered, the lock gone), writes
// `value` into it and renames it over what it locks, telling `taken` the lock's identity once made
// and once written.
int replace_under_lock(const Repository& repository, const std::string& name,
                       std::string_view value, const Taken& taken,
                       const std::function<int()>& check) {
    MadeLock lock(lock_files::lock_of(repository, name));
    const std::string& locked = lock.path.native();
    const stdfs::path target = locked.substr(0, locked.size() - std::string_view(".lock").size());
    std::error_code error;
    stdfs::create_directories(lock.path.parent_path(), error);
    if (error) return os_failure("failed to make the folder of", lock.path, error);
    if (const int code = lock_files::make(lock.path, lock.fd); code < 0) return code;
    lock.made = true;
    // Empty: a command cut off before the value is written leaves it so.
    call(taken, lock.fd.get());
    if (const int code = check(); code < 0) return code;
    if (auto written = platform::write_all(lock.fd.get(), value); !written.ok()) {
        return os_failure("failed to write", lock.path, written.error());
    }
    // Written: its change time is final, and a command cut off from here on leaves it so.
    call(taken, lock.fd.get());
    if (auto closed = lock.fd.close(); !closed.ok()) {
        return os_failure("failed to write", lock.path, closed.error());
    }
    if (::rename(lock.path.c_str(), target.c_str()) != 0) {
        return os_failure("failed to rename lockfile to", target, platform::last_error());
    }
    lock.placed = true;
    return 0;
}

// The commit the reference names; none where it names none.
std::optional<ObjectId> target_of(const Repository& repository, const std::string& name,
                                  int& code) {
    git_oid found;
    code = git_reference_name_to_id(&found, repository.get(), name.c_str());
    if (code < 0) return std::nullopt;
    return ObjectId::from(found);
}

}  // namespace

int move(const Repository& repository, const std::string& name, const ObjectId& to,
         const std::optional<ObjectId>& expected, const std::string& message, const Taken& taken) {
    // Before its folder is made: one made for nothing would stand in the way of a reference.
    if (!expected && collides(repository, name)) {
        const std::string text = "path to reference '" + name + "' collides with existing one";
        git_error_set_str(GIT_ERROR_REFERENCE, text.c_str());
        return GIT_ERROR;
    }
    std::optional<ObjectId> current;
    // Read under the lock: no git command moves the reference meanwhile.
    const int code = replace_under_lock(repository, name, to.hex() + "\n", taken, [&]() -> int {
        int found = 0;
        current = target_of(repository, name, found);
        if (found < 0 && found != GIT_ENOTFOUND) return found;
        if (current == expected) return 0;
        git_error_set_str(GIT_ERROR_REFERENCE, expected ? "old reference value does not match"
                                                        : "reference already exists");
        return expected ? GIT_EMODIFIED : GIT_EEXISTS;
    });
    if (code < 0) return code;
    const std::string line = log_line(repository, current.value_or(ObjectId{}), to, message);
    if (line.empty()) return 0;
    if (repo::head_target(repository) == name) log_move(repository, "HEAD", line);
    log_move(repository, name, line);
    return 0;
}

int attach_head(const Repository& repository, const std::string& branch, const std::string& message,
                const Taken& taken) {
    std::optional<ObjectId> from;
    const int code = replace_under_lock(repository, "HEAD", "ref: " + branch + "\n", taken, [&] {
        int found = 0;
        from = target_of(repository, "HEAD", found);
        return found == GIT_ENOTFOUND ? 0 : found;
    });
    if (code < 0) return code;
    // A branch that names no commit yet leaves no entry, as libgit2 writes none there.
    int found = 0;
    const auto to = target_of(repository, branch, found);
    if (!to) return 0;
    const std::string line = log_line(repository, from.value_or(ObjectId{}), *to, message);
    if (!line.empty()) log_move(repository, "HEAD", line);
    return 0;
}

}  // namespace tarvic::git::reference_move
