// The mark of a checkout under way: a small text file in the checkout's git directory, written
// through a file renamed into place, and what finishing or taking back a checkout does.
#include "git/checkout_mark.h"

#include <fcntl.h>
#include <git2.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/random.h"
#include "git/repo.h"
#include "git/settle.h"
#include "platform/error.h"
#include "platform/io.h"
#include "platform/new_file.h"

namespace tarvic::git::checkout_mark {
namespace {

namespace stdfs = std::filesystem;

// Keeps a small text file in the git directory while a checkout changes the working tree, and uses
// it to complete or undo a checkout that was cut off. Underway::begin() writes the mark with
// to_text(), and read() turns it back into a Mark with from_text(). finish() and take_back() then
// work from the mark's recorded commits and branches: files are settled first, then references are
// changed, and the mark is removed last. A failure on the way therefore leaves the mark in place
// for another run.
constexpr std::string_view FILE_NAME = "tarvic-checkout";
// The order must follow the enumerators of Kind: to_text() indexes this array with the enum value
// and from_text() casts the index back, so "advance" at index 1 is Kind::Advance.
constexpr std::array<std::string_view, 3> KIND_NAMES = {"switch", "advance", "rebase"};
// The position of a key is its link to the field: to_text() lists its values in this order and
// from_text() picks them by index, 0 for "command" up to 6 for "head". A change here has to be
// made in both.
constexpr std::array<std::string_view, 7> KEYS = {"command", "artifact",  "kind", "from",
                                                  "to",      "from-head", "head"};

GitError git_failure(std::string message) { return GitError{-1, 0, std::move(message)}; }

// Any failed lookup comes back as none, not just a missing reference. go_forward() then asks
// set_branch() to create the branch without force, which cannot overwrite one that exists after
// all.
std::optional<ObjectId> resolve(const Repository& repository, const std::string& reference) {
    git_oid oid;
    if (git_reference_name_to_id(&oid, repository.get(), reference.c_str()) < 0) {
        return std::nullopt;
    }
    return ObjectId::from(oid);
}

// Points the branch at `to`: only from `expected` when one is given, else only when it does not
// exist.
Result<void, GitError> set_branch(const Repository& repository, const std::string& branch,
                                  const ObjectId& to, const std::optional<ObjectId>& expected,
                                  const std::string& message) {
    git_oid target;
    to.to(target);
    git_reference* raw = nullptr;
    int code = 0;
    if (expected) {
        git_oid current;
        expected->to(current);
        // The 1 allows overwriting, but libgit2 does so only while the branch still stands on
        // `current`; if it was moved in the meantime the call fails and the branch keeps its new
        // commit.
        code = git_reference_create_matching(&raw, repository.get(), branch.c_str(), &target, 1,
                                             &current, message.c_str());
    } else {
        // With 0 for force, an existing branch of this name makes the call fail.
        code = git_reference_create(&raw, repository.get(), branch.c_str(), &target, 0,
                                    message.c_str());
    }
    if (code < 0) return err(last_error(code));
    const ReferencePtr owner(raw);
    return Ok{};
}

// Makes HEAD name the branch, unless it does already.
Result<void, GitError> attach_head(const Repository& repository, const std::string& branch) {
    if (repo::head_target(repository) == branch) return Ok{};
    const int code = git_repository_set_head(repository.get(), branch.c_str());
    if (code < 0) return err(last_error(code));
    return Ok{};
}

// Removes the state of a rebase of `branch` whose start was cut off; one of another branch stays.
Result<void, GitError> remove_rebase_state(const Repository& repository,
                                           const std::string& branch) {
    const stdfs::path state = repository.git_dir() / "rebase-merge";
    std::error_code error;
    // symlink_status looks at the entry itself, so a dangling link also counts as state that is
    // there.
    if (!stdfs::exists(stdfs::symlink_status(state, error))) return Ok{};
    // A state folder whose head-name cannot be read, as when the start was cut off before writing
    // it, falls through to the removal below.
    if (auto head_name = platform::read_file(state / "head-name"); head_name.ok()) {
        // The file ends in a line break, so "refs/heads/main\n" has to be trimmed before it can
        // equal the branch name.
        std::string name = *head_name;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (name != branch) return Ok{};
    }
    stdfs::remove_all(state, error);
    if (error) return err(git_failure("Cannot remove " + state.string() + ": " + error.message()));
    return Ok{};
}

Result<void, GitError> remove_mark(const Repository& repository) {
    const stdfs::path path = mark_path(repository);
    // A mark that is already gone counts as removed, so the removal can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return err(git_failure("Cannot remove " + path.string() + ": " +
                               platform::last_error().message()));
    }
    return Ok{};
}

// The files and HEAD back where the checkout began: a rebase's state removed, the files of the
// commit `from_head` names (normally `from`), HEAD naming it.
Result<std::vector<std::string>, GitError> go_back(const Repository& repository, const Mark& mark) {
    if (mark.kind == Kind::Rebase) TRY(remove_rebase_state(repository, mark.head));
    // The branch's present commit wins over the recorded one, so commits added to it since are not
    // undone in the files; `from` serves only when the branch cannot be resolved.
    const ObjectId final = resolve(repository, mark.from_head).value_or(mark.from);
    // Contents from these commits count as the checkout's own and may be replaced; a file that
    // matches none of them is kept and reported.
    const ObjectId known[] = {mark.from, mark.to, final};
    auto kept = TRY(settle::settle(repository, final, known));
    TRY(attach_head(repository, mark.from_head));
    return kept;
}

// The checkout carried through: the files of the commit `head` ends on, the branch moved there
// when it still stands where the checkout began (or is gone), HEAD naming it.
Result<std::vector<std::string>, GitError> go_forward(const Repository& repository,
                                                      const Mark& mark) {
    const auto current = resolve(repository, mark.head);
    // For an Advance from A to B, a branch still at A moves to B, while one already at B or moved
    // on to C stays and the files follow it. A Switch moves no existing branch; it only recreates
    // a missing one at `to`.
    const bool moves = !current || (mark.kind == Kind::Advance && *current == mark.from);
    const ObjectId final = moves ? mark.to : *current;
    const ObjectId known[] = {mark.from, mark.to, final};
    auto kept = TRY(settle::settle(repository, final, known));
    if (moves) {
        const std::string message = mark.owner.command + ": finish the checkout that was cut off";
        // When `current` is set here it equals `from`, so the branch is moved only if it is still
        // there at the moment of writing.
        TRY(set_branch(repository, mark.head, mark.to,
                       current ? std::optional<ObjectId>(mark.from) : std::nullopt, message));
    }
    TRY(attach_head(repository, mark.head));
    return kept;
}

}  // namespace

stdfs::path mark_path(const Repository& repository) {
    return repository.git_dir() / std::string(FILE_NAME);
}

// Values are written unescaped, so each must be non-empty and free of line breaks for from_text()
// to accept it; spaces are fine.
std::string to_text(const Mark& mark) {
    const std::string values[] = {mark.owner.command,
                                  mark.owner.artifact_id,
                                  std::string(KIND_NAMES[static_cast<std::size_t>(mark.kind)]),
                                  mark.from.hex(),
                                  mark.to.hex(),
                                  mark.from_head,
                                  mark.head};
    std::string text;
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        text += std::string(KEYS[i]) + " " + values[i] + "\n";
    }
    return text;
}

// Lines may come in any order, but each key must appear exactly once with a value.
Result<Mark, std::string> from_text(std::string_view text) {
    std::array<std::optional<std::string>, KEYS.size()> values;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return err(std::string("the last line is unfinished"));
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t space = line.find(' ');
        // Only the first space separates, so "artifact DEMO-a b" gives the value "DEMO-a b".
        // Without a space the whole line becomes the key and is refused below.
        const std::string_view key = line.substr(0, space);
        std::size_t i = 0;
        while (i < KEYS.size() && KEYS[i] != key) ++i;
        // The test for an unknown key has to precede values[i], since i is then one past the end.
        // A filled slot means the key is repeated.
        if (space == std::string_view::npos || space + 1 == line.size() || i == KEYS.size() ||
            values[i]) {
            return err("unexpected line \"" + std::string(line) + "\"");
        }
        values[i] = std::string(line.substr(space + 1));
    }
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        if (!values[i]) return err("no " + std::string(KEYS[i]) + " line");
    }
    Mark mark;
    mark.owner = Owner{*values[0], *values[1]};
    std::size_t kind = 0;
    while (kind < KIND_NAMES.size() && KIND_NAMES[kind] != *values[2]) ++kind;
    if (kind == KIND_NAMES.size()) return err("unknown kind \"" + *values[2] + "\"");
    mark.kind = static_cast<Kind>(kind);
    const auto from = ObjectId::from_hex(*values[3]);
    const auto to = ObjectId::from_hex(*values[4]);
    if (!from || !to) return err(std::string("a commit id is not one"));
    mark.from = *from;
    mark.to = *to;
    mark.from_head = *values[5];
    mark.head = *values[6];
    return mark;
}

Result<std::optional<Mark>, std::string> read(const Repository& repository) {
    const stdfs::path path = mark_path(repository);
    auto text = platform::read_file(path);
    if (!text.ok()) {
        // No file is the normal state and gives an empty optional. Other read failures and garbled
        // text are errors, so that a damaged mark is not taken for no mark.
        if (text.error() == std::errc::no_such_file_or_directory) return std::optional<Mark>();
        return err("Cannot read " + path.string() + ": " + text.error().message());
    }
    auto mark = from_text(*text);
    if (!mark.ok()) return err("Cannot read " + path.string() + ": " + mark.error());
    return std::optional<Mark>(std::move(mark).value());
}

std::string refusal_text(const stdfs::path& workdir, const Owner& owner, std::string_view program) {
    return "A tarvic command was cut off while it changed the files of " +
           repo::shown_path(workdir) + "; run `" + std::string(program) + " artifact " +
           owner.command + " " + owner.artifact_id + "` again to finish it. Nothing was changed.";
}

std::string under_way_text(const Owner& owner) {
    return owner.command + " of " + owner.artifact_id +
           " is under way in another process; try again when it ends.";
}

Result<Underway, GitError> Underway::begin(const Repository& repository, Mark mark) {
    constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const stdfs::path path = mark_path(repository);
    // The new file lies beside the mark, so the rename stays within one directory. Its random
    // suffix, as in "tarvic-checkout.new-aB3xY9", keeps two commands from choosing the same name.
    auto file = platform::NewFile::create(
        AT_FDCWD, path.string() + ".new-" + random_string(system_random(), ALPHABET, 6));
    std::error_code error;
    if (!file.ok()) {
        error = file.error();
    } else {
        auto written =
            platform::replace_file(std::move(file).value(), path.string(), to_text(mark), 0644);
        // The result keeps a pointer to `repository`, which must therefore outlive it.
        if (written.ok()) return Underway(repository, std::move(mark));
        error = written.error();
    }
    return err(git_failure("Cannot mark the checkout of " + repo::shown_workdir(repository) + ": " +
                           error.message()));
}

Result<void, GitError> Underway::done() { return remove_mark(*m_repository); }

void Underway::take_back() {
    // The mark goes only after everything is back in place. A failed removal is dropped here, and
    // the mark that remains can still be finished later.
    if (go_back(*m_repository, m_mark).ok()) (void)remove_mark(*m_repository);
}

Result<Finished, GitError> finish(const Repository& repository, const Mark& mark) {
    auto kept = mark.kind == Kind::Rebase ? TRY(go_back(repository, mark))
                                          : TRY(go_forward(repository, mark));
    // Reached only when files and references are settled; an earlier failure returns with the mark
    // still there, so the command can be run again.
    TRY(remove_mark(repository));
    return Finished{stdfs::path(repo::shown_workdir(repository)), std::move(kept)};
}

}  // namespace tarvic::git::checkout_mark
