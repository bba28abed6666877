// Finding git's lock files of a checkout and naming them.
#include "git/recovery/lock_files.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "git/handles.h"
#include "git/recovery/line_records.h"
#include "git/repo.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::lock_files {
namespace {

namespace stdfs = std::filesystem;

// Looks at the path itself with lstat, so a link that leads nowhere still counts as a lock, as it
// would for an exclusive create. A path that cannot be looked at for any reason reads as no lock.
bool lock_exists(const stdfs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Whether git's file of packed references holds the reference: a line "{id} {name}".
bool is_packed(const Repository& repository, std::string_view reference) {
    // The packed file sits in the common git directory, shared by every worktree. Where it is
    // missing or unreadable, no reference counts as packed.
    const auto packed = platform::read_file(
        stdfs::path(git_repository_commondir(repository.get())) / "packed-refs");
    if (!packed.ok()) return false;
    std::string_view rest = *packed;
    while (!rest.empty()) {
        // A last line without its '\n' is read too: find gives npos, which is clamped to the
        // length left. The removal below is clamped the same way, so for "ab" end is 2 and 2
        // characters go, not 3.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t space = line.find(' ');
        // The whole name must match. The file's header line never equals a reference's name after
        // its first space, and the "^{id}" line of a peeled tag has no space at all.
        if (space != std::string_view::npos && line.substr(space + 1) == reference) return true;
    }
    return false;
}

// Whether the repository's configuration has an entry "branch.{branch}.{key}": git's deletion of
// the branch rewrites the configuration file then, under its lock. A configuration that cannot be
// read counts as having one.
bool has_branch_entries(const Repository& repository, std::string_view branch) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository.get()) < 0) return true;
    const ConfigPtr config(raw);
    git_config_iterator* iterator = nullptr;
    if (git_config_iterator_glob_new(&iterator, config.get(), "^branch\\.") < 0) return true;
    // The branch's name is compared as plain text, not put into the pattern above, where a '.' or
    // '+' in it would have a meaning of its own. The closing dot keeps "branch.x." from matching
    // an entry of branch "xy".
    const std::string prefix = "branch." + std::string(branch) + ".";
    git_config_entry* entry = nullptr;
    int code = 0;
    bool found = false;
    // The entry belongs to the iterator, so it is not freed here and is read before the next step.
    while (!found && (code = git_config_next(&entry, iterator)) == 0) {
        found = std::string_view(entry->name).starts_with(prefix);
    }
    git_config_iterator_free(iterator);
    // When nothing was found, code is GIT_ITEROVER only if every entry was seen. Any other code
    // means the reading broke off, which counts as having entries, so that the caller looks at the
    // configuration's lock as well.
    return found || code != GIT_ITEROVER;
}

Identity identity_in(const struct stat& info) {
    return Identity{static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::int64_t>(info.st_ctim.tv_sec),
                    static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

// Searched for in libgit2's messages by lock_failure_text. make() writes the same words itself, so
// the two must stay alike.
constexpr std::string_view LOCK_FAILED = "failed to lock file '";

// Both written by held_text and searched for by is_held_text: this wording is the only mark by
// which a finished text is recognised.
constexpr std::string_view RUNNING = " exists: a git command is running in ";

// The space is part of each word, so that what line_records::after leaves is the file's name
// alone.
constexpr std::string_view LOCK = "lock ";
constexpr std::string_view TOOK = "took ";
constexpr std::string_view UNLOCK = "unlock ";

}  // namespace

std::string held_text(const stdfs::path& lock, const stdfs::path& repository) {
    const std::string name = repo::shown_path(lock);
    return name + std::string(RUNNING) + repo::shown_path(repository) +
           ", or one was cut off. If none is running, remove " + name +
           " and run the command again.";
}

bool is_held_text(std::string_view text) { return text.find(RUNNING) != std::string_view::npos; }

// For "refs/heads/x" this gives "refs/heads/x.lock" under the common directory. In a linked
// worktree the three names tested here resolve to that worktree's own git directory instead.
stdfs::path lock_of(const Repository& repository, std::string_view file) {
    const std::string name = std::string(file) + ".lock";
    if (file == "index" || file == "HEAD" || file == "FETCH_HEAD") {
        return repository.git_dir() / name;
    }
    return stdfs::path(git_repository_commondir(repository.get())) / name;
}

std::optional<Identity> identity_of(const stdfs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return identity_in(info);
}

// Asks the open file rather than a path, so the answer stays about that file even if its name was
// since removed or given to another.
std::optional<Identity> identity_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return identity_in(info);
}

int make(const stdfs::path& lock, platform::Fd& fd) {
    // O_EXCL makes the test for an existing lock and the making of it one step, so two programs
    // cannot both succeed. The umask narrows the 0666.
    auto made = platform::open_fd(lock, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made.ok()) {
        fd = std::move(made).value();
        return 0;
    }
    // Only an existing file means that someone holds the lock. A missing folder or a refused
    // permission is a plain error, and fd is left as it was in either case.
    const bool held = made.error() == std::errc::file_exists;
    const std::string text =
        held ? "failed to lock file '" + lock.string() + "' for writing"
             : "failed to create locked file '" + lock.string() + "': " + made.error().message();
    git_error_set_str(GIT_ERROR_OS, text.c_str());
    return held ? GIT_ELOCKED : GIT_ERROR;
}

// The nanoseconds are a whole number without leading zeros, not a decimal fraction: 100 seconds
// and 5 nanoseconds give "100.5", which identity_from_text reads back as 5 nanoseconds.
std::string to_text(const Identity& identity) {
    return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
           std::to_string(identity.seconds) + "." + std::to_string(identity.nanoseconds);
}

std::optional<Identity> identity_from_text(std::string_view text) {
    Identity identity;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    // Each number in turn, and the character that must follow it ('\0' for the end).
    const auto number = [&](auto& value, char next) {
        // from_chars takes no leading space or '+', and reports a number too large for the field
        // as an error, so such a text gives no identity rather than a wrong one.
        const auto [stop, error] = std::from_chars(at, end, value);
        if (error != std::errc() || stop == at) return false;
        at = stop;
        if (next == '\0') return at == end;
        if (at == end || *at != next) return false;
        ++at;
        return true;
    };
    // The calls must run in this order, as each moves `at` past its number and separator for the
    // next. For "7 9 100.5" they read 7, 9, 100 and 5, and the last also demands that the text
    // ends there.
    if (!number(identity.device, ' ') || !number(identity.inode, ' ') ||
        !number(identity.seconds, '.') || !number(identity.nanoseconds, '\0')) {
        return std::nullopt;
    }
    return identity;
}

std::string lock_line(std::string_view file) { return std::string(LOCK) + std::string(file); }

std::string took_line(std::string_view file, const Identity& identity) {
    return std::string(TOOK) + std::string(file) + " " + to_text(identity);
}

std::string unlock_line(std::string_view file) { return std::string(UNLOCK) + std::string(file); }

// "lock " and "unlock " are followed by the file's name alone, so the whole remainder is compared;
// a took line also carries an identity and is cut at its first space. A line without the prefix
// gives none, which equals no file name.
bool is_line_of(std::string_view line, std::string_view file) {
    if (line_records::after(line, LOCK) == file || line_records::after(line, UNLOCK) == file) {
        return true;
    }
    const auto took = line_records::after(line, TOOK);
    const auto split = took ? line_records::split(*took) : std::nullopt;
    return split && split->word == file;
}

// Replays the record from its start. After "lock HEAD", "took HEAD 1 2 3.4", "lock index", "unlock
// HEAD", only index is left, with no identity since no took line followed it.
std::vector<Recorded> held_in(std::string_view record) {
    std::vector<Recorded> held;
    // The lock of that file announced last: a line on a lock is about the latest one taken.
    const auto find = [&](std::string_view file) {
        const auto found = std::find_if(held.rbegin(), held.rend(),
                                        [&](const Recorded& lock) { return lock.file == file; });
        // base() of a reverse iterator points one past the element found, hence the step back.
        // With HEAD, index, HEAD held, a search for HEAD gives the third.
        return found == held.rend() ? held.end() : std::prev(found.base());
    };
    line_records::Lines lines(record);
    while (const auto line = lines.next()) {
        if (const auto file = line_records::after(*line, LOCK)) {
            held.push_back({std::string(*file), std::nullopt});
        } else if (const auto unlocked = line_records::after(*line, UNLOCK)) {
            // An unlock line for a lock not in the list changes nothing.
            if (const auto found = find(*unlocked); found != held.end()) held.erase(found);
        } else if (const auto took = line_records::after(*line, TOOK)) {
            // A reference's name holds no space; the identity follows the first one.
            const auto split = line_records::split(*took);
            if (!split) continue;
            const auto found = find(split->word);
            if (found == held.end()) continue;
            // A later took line replaces the identity of an earlier one. One that cannot be parsed
            // leaves the lock listed with no identity.
            found->identity = identity_from_text(split->rest);
        }
    }
    return held;
}

std::optional<stdfs::path> first_held(const Repository& repository,
                                      std::span<const std::string> references, bool index_held) {
    for (const char* file : {"index", "HEAD"}) {
        if (index_held && std::string_view(file) == "index") continue;
        const stdfs::path lock = lock_of(repository, file);
        if (lock_exists(lock)) return lock;
    }
    return first_held_reference(repository, references);
}

// This tells only what is there at the moment of the call. A lock made afterwards shows up as an
// error of the libgit2 call, which failure_text turns into the same text.
std::optional<stdfs::path> first_held_reference(const Repository& repository,
                                                std::span<const std::string> references) {
    for (const std::string& reference : references) {
        const stdfs::path lock = lock_of(repository, reference);
        if (lock_exists(lock)) return lock;
    }
    return std::nullopt;
}

std::optional<std::string> held_refusal(const Repository& repository,
                                        std::span<const std::string> references, bool index_held) {
    const auto lock = first_held(repository, references, index_held);
    if (!lock) return std::nullopt;
    return held_text(*lock, repo::shown_workdir(repository));
}

std::optional<std::string> held_reference_refusal(const Repository& repository,
                                                  std::span<const std::string> references) {
    const auto lock = first_held_reference(repository, references);
    if (!lock) return std::nullopt;
    return held_text(*lock, repo::shown_workdir(repository));
}

std::optional<std::string> deletion_refusal(const Repository& repository, std::string_view branch) {
    // A lookup that fails is treated like a branch that does not exist: no refusal is given.
    if (!repo::local_branch_exists(repository, branch).value_or(false)) return std::nullopt;
    std::vector<std::string> locks = {"refs/heads/" + std::string(branch)};
    // The names added here and below go through lock_of, which puts them in the common directory.
    // For a packed branch "x" with entries, the files looked for are refs/heads/x.lock,
    // packed-refs.lock and config.lock, in that order.
    if (is_packed(repository, locks.front())) locks.emplace_back("packed-refs");
    if (has_branch_entries(repository, branch)) locks.emplace_back("config");
    return held_reference_refusal(repository, locks);
}

std::optional<std::string> lock_failure_text(const Repository& repository,
                                             std::string_view message) {
    return lock_failure_text(stdfs::path(repo::shown_workdir(repository)), message);
}

std::optional<std::string> lock_failure_text(const stdfs::path& repository,
                                             std::string_view message) {
    // The words may stand anywhere in the message, so text put before them does no harm. From
    // "failed to lock file '/r/.git/config.lock' for writing" the path up to the next quote is
    // taken.
    const std::size_t start = message.find(LOCK_FAILED);
    if (start == std::string_view::npos) return std::nullopt;
    message.remove_prefix(start + LOCK_FAILED.size());
    const std::size_t close = message.find('\'');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view lock = message.substr(0, close);
    // A lock that has gone since the message was made gives none, as the user would be told to
    // remove a file that is not there.
    if (!lock.ends_with(".lock") || !lock_exists(stdfs::path(lock))) return std::nullopt;
    return held_text(lock, repository);
}

std::string failure_text(const Repository& repository, const GitError& error) {
    // Comes before the test of the code, as this message can arrive with codes other than
    // GIT_ELOCKED.
    if (auto held = lock_failure_text(repository, error.message)) return std::move(*held);
    if (error.code != GIT_ELOCKED) return error.text();
    // libgit2 names the lock file in quotes ("failed to lock file '{lock}' for writing"), except
    // for the index's: "the index is locked; …".
    const std::size_t open = error.message.find('\'');
    // The last quote is taken, not the next one, so a path that holds a quote itself stays whole.
    // With a single quote in the message both positions are equal and the branch is skipped.
    const std::size_t close = error.message.rfind('\'');
    if (open != std::string::npos && close > open) {
        const std::string_view lock =
            std::string_view(error.message).substr(open + 1, close - open - 1);
        if (lock.ends_with(".lock")) return held_text(lock, repo::shown_workdir(repository));
    }
    // The index's message names no file, so the lock's path is built from the repository's own git
    // directory. Unlike lock_failure_text, neither this nor the quoted path above is checked to
    // exist still.
    if (error.klass == GIT_ERROR_INDEX) {
        return held_text(repository.git_dir() / "index.lock", repo::shown_workdir(repository));
    }
    return error.text();
}

std::string failure_text(const Repository& repository, const GitError& error,
                         std::string_view context) {
    std::string text = failure_text(repository, error);
    // The text is recognised by its wording, as the call above returns a plain string for both
    // kinds.
    if (is_held_text(text)) return text;
    return std::string(context) + text;
}

}  // namespace tarvic::git::lock_files
