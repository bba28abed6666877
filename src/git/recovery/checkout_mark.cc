// The mark of a checkout under way: a small text file in the checkout's git directory, written
// whole and renamed into place, held (flock) by the command that made it while that runs, with
// what the command records as it goes appended; and what finishing or taking back a checkout
// does.
#include "git/recovery/checkout_mark.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/repository.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <utility>

#include "git/recovery/artifact_lock.h"
#include "git/recovery/checkout_filters.h"
#include "git/recovery/checkout_journal.h"
#include "git/recovery/held_index.h"
#include "git/recovery/line_records.h"
#include "git/recovery/lock_files.h"
#include "git/recovery/rebase_reflog.h"
#include "git/recovery/reference_move.h"
#include "git/recovery/settle.h"
#include "git/recovery/sparse_checkout.h"
#include "git/repo.h"
#include "git/temporary_name.h"
#include "platform/backoff.h"
#include "platform/error.h"
#include "platform/io.h"

namespace tarvic::git::checkout_mark {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view FILE_NAME = "tarvic-checkout";
constexpr std::array<std::string_view, 4> KIND_NAMES = {"switch", "advance", "rebase", "step"};
constexpr std::array<std::string_view, 7> KEYS = {"command", "artifact",  "kind", "from",
                                                  "to",      "from-head", "head"};
constexpr std::string_view STEP = "step ";
constexpr std::string_view FINISH = "finish";
// The journal's first line, so that a mark of this build is never without one.
constexpr std::string_view BEGIN = "begin";
// Recorded before the index is written: a command cut off after it may have changed the index
// though it changed no file.
constexpr std::string_view WRITING_INDEX = "index";

GitError git_failure(std::string message) { return GitError{-1, 0, std::move(message)}; }

std::optional<ObjectId> resolve(const Repository& repository, const std::string& reference) {
    git_oid oid;
    if (git_reference_name_to_id(&oid, repository.get(), reference.c_str()) < 0) {
        return std::nullopt;
    }
    return ObjectId::from(oid);
}

// Makes HEAD name the branch, unless it does already, as a checkout of it does.
Result<void, GitError> set_head(MarkedCheckout& underway, const Repository& repository,
                                const std::string& branch) {
    if (repo::head_target(repository) == branch) return Ok{};
    const int code = underway.locked(
        "HEAD", [&] { return git_repository_set_head(repository.get(), branch.c_str()); });
    if (code < 0) return err(last_error(code));
    return Ok{};
}

// Removes the state of a rebase of `branch` whose start was cut off; one of another branch stays.
Result<void, GitError> remove_rebase_state(const Repository& repository,
                                           const std::string& branch) {
    const stdfs::path state = repository.git_dir() / "rebase-merge";
    std::error_code error;
    if (!stdfs::exists(stdfs::symlink_status(state, error))) return Ok{};
    if (auto head_name = platform::read_file(state / "head-name"); head_name.ok()) {
        std::string name = *head_name;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (name != branch) return Ok{};
    }
    stdfs::remove_all(state, error);
    if (error) return err(git_failure("Cannot remove " + state.string() + ": " + error.message()));
    return Ok{};
}

// The tree `revision` names; null where it names none (an unborn HEAD: the empty tree).
TreePtr tree_of(const Repository& repository, const char* revision) {
    git_object* raw = nullptr;
    if (git_revparse_single(&raw, repository.get(), revision) < 0) return TreePtr();
    return TreePtr(reinterpret_cast<git_tree*>(raw));
}

// What the checkout of `commit` over HEAD leaves out of a sparse working tree, for the index as
// it is on disk; libgit2's code with its error set where the checkout cannot be made so.
int plan_left_out(const Repository& repository, const git_object* commit,
                  std::optional<sparse_checkout::Plan>& planned) {
    // Most working trees leave nothing out: their index is not read twice for it.
    const auto definition = sparse_checkout::Definition::of(repository);
    if (!sparse_checkout::may_leave_out(repository, definition)) return 0;
    git_index* raw = nullptr;
    int code = git_repository_index(&raw, repository.get());
    if (code < 0) return code;
    const IndexPtr index(raw);
    if ((code = git_index_read(index.get(), 0)) < 0) return code;
    git_object* peeled = nullptr;
    if ((code = git_object_peel(&peeled, commit, GIT_OBJECT_TREE)) < 0) return code;
    const TreePtr to(reinterpret_cast<git_tree*>(peeled));
    const TreePtr from = tree_of(repository, "HEAD^{tree}");
    auto made = sparse_checkout::plan(repository, definition, index.get(), from.get(), to.get());
    if (!made.ok()) {
        git_error_set_str(GIT_ERROR_CHECKOUT, made.error().text().c_str());
        return GIT_ERROR;
    }
    planned = std::move(made).value();
    return 0;
}

// Gives the entries of the files the checkout left out their new versions in the repository's
// index; libgit2's code.
int set_left_out(const Repository& repository, const std::vector<sparse_checkout::LeftOut>& files) {
    git_index* raw = nullptr;
    if (const int code = git_repository_index(&raw, repository.get()); code < 0) return code;
    const IndexPtr index(raw);
    if (auto set = sparse_checkout::set_entries(index.get(), files); !set.ok()) {
        git_error_set_str(GIT_ERROR_INDEX, set.error().text().c_str());
        return GIT_ERROR;
    }
    return 0;
}

Result<void, GitError> remove_mark(const Repository& repository) {
    const stdfs::path path = mark_path(repository);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return err(git_failure("Cannot remove " + path.string() + ": " +
                               platform::last_error().message()));
    }
    return Ok{};
}

std::string cannot_read(const stdfs::path& path, std::string_view reason) {
    return "Cannot read " + path.string() + ": " + std::string(reason);
}

// The mark's file opened as `flags` ask; none when there is none.
Result<std::optional<platform::Fd>, std::string> open_mark(const stdfs::path& path, int flags) {
    auto fd = platform::open_fd(path, flags);
    if (fd.ok()) return std::optional<platform::Fd>(std::move(fd).value());
    if (fd.error() == std::errc::no_such_file_or_directory) return std::optional<platform::Fd>();
    return err(cannot_read(path, fd.error().message()));
}

Result<Mark, std::string> read_mark(int fd, const stdfs::path& path) {
    auto text = platform::read_all(fd);
    if (!text.ok()) return err(cannot_read(path, text.error().message()));
    auto mark = from_text(*text);
    if (!mark.ok()) return err(cannot_read(path, mark.error()));
    return std::move(mark).value();
}

// hold() with pauses between its tries as git makes them, bounded.
Hold hold_pausing(int fd, int how) {
    platform::Backoff backoff(HOLD_BOUND, LONGEST_PAUSE);
    return hold(fd, how, [&] { return backoff.pause(); });
}

// The last step of a rebase the journal records: its number and the commit HEAD named.
std::optional<std::pair<std::size_t, ObjectId>> last_step(std::string_view journal) {
    std::optional<std::pair<std::size_t, ObjectId>> last;
    line_records::Lines lines(journal);
    while (const auto line = lines.next()) {
        const auto step = line_records::after(*line, STEP);
        const auto split = step ? line_records::split(*step) : std::nullopt;
        if (!split) continue;
        const std::string_view digits = split->word;
        std::size_t number = 0;
        const auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        const auto head = ObjectId::from_hex(split->rest);
        if (ec == std::errc() && ptr == digits.data() + digits.size() && head) {
            last.emplace(number, *head);
        }
    }
    return last;
}

// Whether the journal's last step is the rebase's finish (its branch moved to HEAD's commit,
// HEAD naming it, its state removed).
bool finishing(std::string_view journal) {
    bool finish = false;
    line_records::Lines lines(journal);
    while (const auto line = lines.next()) {
        if (*line == FINISH) {
            finish = true;
        } else if (line->starts_with(STEP)) {
            finish = false;
        }
    }
    // A step's line cut off while it was written came after the finish too.
    return finish && !lines.rest().starts_with(STEP);
}

// What the journal recorded since the last step of a rebase began (or its finish): the whole
// journal where it records none.
std::string_view since_last_step(std::string_view journal) {
    std::size_t start = 0;
    line_records::Lines lines(journal);
    while (const auto line = lines.next()) {
        if (*line == FINISH || line->starts_with(STEP)) {
            start = static_cast<std::size_t>(line->data() + line->size() + 1 - journal.data());
        }
    }
    return journal.substr(start);
}

// Leaves step `number` of the rebase under way for the rebase to take again: its `msgnum` counts
// the step before (none before the first), when it counts that step.
Result<void, GitError> step_back(const Repository& repository, std::size_t number) {
    const stdfs::path msgnum = repository.git_dir() / "rebase-merge" / "msgnum";
    const auto text = platform::read_file(msgnum);
    if (!text.ok() || *text != std::to_string(number) + "\n") return Ok{};
    std::error_code error;
    if (number <= 1) {
        stdfs::remove(msgnum, error);
    } else {
        // A name of its own each time: one left by a command cut off before its rename would
        // otherwise refuse every later step back.
        auto file = platform::NewFile::create(AT_FDCWD, temporary_name(msgnum, ".tarvic-"));
        auto written = file.ok() ? platform::replace_file(std::move(file).value(), msgnum.string(),
                                                          std::to_string(number - 1) + "\n", 0644)
                                 : Result<void, std::error_code>(err(file.error()));
        if (!written.ok()) error = written.error();
    }
    if (error) return err(git_failure("Cannot write " + msgnum.string() + ": " + error.message()));
    return Ok{};
}

}  // namespace

Hold hold(int fd, int how, const std::function<bool()>& pause) {
    while (::flock(fd, how | LOCK_NB) != 0) {
        if (how == LOCK_SH || ::flock(fd, LOCK_SH | LOCK_NB) != 0 || !pause()) {
            return Hold::HeldByAnother;
        }
    }
    // A mark is removed before its holder lets go of it: a file no longer linked was done with.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) return Hold::Gone;
    return Hold::Taken;
}

int move_reference(const Repository& repository, const std::string& name, const ObjectId& to,
                   const std::optional<ObjectId>& expected, const std::string& message) {
    return reference_move::move(repository, name, to, expected, message);
}

stdfs::path mark_path(const Repository& repository) {
    return repository.git_dir() / std::string(FILE_NAME);
}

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
    return text + mark.journal;
}

Result<Mark, std::string> from_text(std::string_view text) {
    std::array<std::optional<std::string>, KEYS.size()> values;
    line_records::Lines lines(text);
    for (std::size_t found = 0; found < KEYS.size() && !lines.rest().empty(); ++found) {
        const auto line = lines.next();
        if (!line) return err(std::string("the last line is unfinished"));
        // "{key} {value}", the value never empty.
        const auto split = line_records::split(*line);
        std::size_t i = 0;
        while (split && i < KEYS.size() && KEYS[i] != split->word) ++i;
        if (!split || split->rest.empty() || i == KEYS.size() || values[i]) {
            return err("unexpected line \"" + std::string(*line) + "\"");
        }
        values[i] = std::string(split->rest);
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
    // The rest was appended while the command ran; its last line may be unfinished.
    mark.journal = std::string(lines.rest());
    return mark;
}

Result<std::optional<Found>, std::string> find(const Repository& repository) {
    const stdfs::path path = mark_path(repository);
    const auto opened = TRY(open_mark(path, O_RDONLY));
    if (!opened) return std::optional<Found>();
    const Hold held = hold_pausing(opened->get(), LOCK_SH);
    if (held == Hold::Gone) return std::optional<Found>();
    Mark mark = TRY(read_mark(opened->get(), path));
    return std::optional<Found>(Found{std::move(mark), held == Hold::HeldByAnother});
}

Result<std::optional<Mark>, std::string> read(const Repository& repository) {
    auto found = TRY(find(repository));
    if (!found) return std::optional<Mark>();
    return std::optional<Mark>(std::move(found->mark));
}

std::string refusal_text(const stdfs::path& workdir, const Owner& owner, std::string_view program) {
    const std::string start = "A tarvic command was cut off while it changed the files of " +
                              repo::shown_path(workdir) + "; run `" + std::string(program) +
                              " artifact ";
    // The agents' tool has no command of its own on the command line: a sync goes on with the
    // rebase as the tool does.
    if (owner.command == artifact_command::REBASE_CONTINUE) {
        return start + "sync " + owner.artifact_id + "`, or the MCP tool " + owner.command +
               " again, to finish it. Nothing was changed.";
    }
    return start + owner.command + " " + owner.artifact_id +
           "` again to finish it. Nothing was changed.";
}

std::string under_way_text(const Owner& owner) {
    return owner.command + " of " + owner.artifact_id +
           " is under way in another process; try again when it ends.";
}

Result<MarkedCheckout, GitError> MarkedCheckout::begin(const Repository& repository, Mark mark) {
    const std::string references[] = {mark.from_head, mark.head};
    if (auto held = lock_files::held_refusal(repository, references)) {
        return err(git_failure(std::move(*held)));
    }
    const stdfs::path path = mark_path(repository);
    mark.journal.insert(0, std::string(BEGIN) + "\n");
    auto file = platform::NewFile::create(AT_FDCWD, temporary_name(path, ".new-"));
    std::error_code error;
    if (!file.ok()) {
        error = file.error();
    } else {
        auto placed = file->write(to_text(mark), 0644);
        if (placed.ok()) placed = file->place_durably(path.string());
        if (placed.ok()) {
            MarkedCheckout underway(repository, std::move(mark));
            underway.m_made.emplace(std::move(file).value());
            return underway;
        }
        error = placed.error();
    }
    if (error == std::errc::file_exists) {
        if (auto found = find(repository); found.ok() && *found && (*found)->under_way) {
            return err(git_failure(under_way_text((*found)->mark.owner)));
        }
    }
    return err(git_failure("Cannot mark the checkout of " + repo::shown_workdir(repository) + ": " +
                           error.message()));
}

Result<TakeOver, std::string> MarkedCheckout::take_over(const Repository& repository) {
    const stdfs::path path = mark_path(repository);
    auto opened = TRY(open_mark(path, O_RDWR | O_APPEND));
    if (!opened) return TakeOver{};
    const Hold held = hold_pausing(opened->get(), LOCK_EX);
    if (held == Hold::Gone) return TakeOver{};
    Mark mark = TRY(read_mark(opened->get(), path));
    if (held == Hold::HeldByAnother) return TakeOver{std::nullopt, std::move(mark)};
    MarkedCheckout taken(repository, std::move(mark));
    taken.m_taken_over = std::move(*opened);
    return TakeOver{std::move(taken), std::nullopt};
}

int MarkedCheckout::fd() const { return m_made ? m_made->fd() : m_taken_over.get(); }

Result<void, std::error_code> MarkedCheckout::record(std::string_view line) {
    return platform::write_all(fd(), std::string(line) + "\n");
}

int MarkedCheckout::announce(std::string_view file) { return note(lock_files::lock_line(file)); }

int MarkedCheckout::note(std::string_view line) {
    auto recorded = record(line);
    if (recorded.ok()) return 0;
    const std::string text =
        "Cannot write " + mark_path(*m_repository).string() + ": " + recorded.error().message();
    git_error_set_str(GIT_ERROR_OS, text.c_str());
    return GIT_ERROR;
}

int MarkedCheckout::let_go(std::string_view file, int code) {
    // Not recorded, the lock stays announced only: a command run again names one left there.
    (void)record(lock_files::unlock_line(file));
    if (code != GIT_ELOCKED) return code;
    const std::string text = lock_files::held_text(lock_files::lock_of(*m_repository, file),
                                                   repo::shown_workdir(*m_repository));
    git_error_set_str(GIT_ERROR_NONE, text.c_str());
    return GIT_ERROR;
}

int MarkedCheckout::locked(std::string_view file, const std::function<int()>& change) {
    if (const int announced = announce(file); announced < 0) return announced;
    return let_go(file, change());
}

void MarkedCheckout::took(std::string_view file) {
    const auto identity = lock_files::identity_of(lock_files::lock_of(*m_repository, file));
    if (!identity) return;
    (void)record(lock_files::took_line(file, *identity));
}

int MarkedCheckout::recording(std::string_view file,
                              const std::function<int(const reference_move::Taken&)>& change) {
    // Made by this process and held, the lock is this command's own: recorded as made, and again
    // once written, as a command cut off before its rename leaves it.
    return locked(file, [&] {
        return change([&](const lock_files::Identity& identity) {
            (void)record(lock_files::took_line(file, identity));
        });
    });
}

int MarkedCheckout::move_reference(const std::string& name, const ObjectId& to,
                                   const std::optional<ObjectId>& expected,
                                   const std::string& message) {
    return recording(name, [&](const reference_move::Taken& taken) {
        return reference_move::move(*m_repository, name, to, expected, message, taken);
    });
}

int MarkedCheckout::attach_head(const std::string& branch, const std::string& message) {
    return recording("HEAD", [&](const reference_move::Taken& taken) {
        return reference_move::attach_head(*m_repository, branch, message, taken);
    });
}

int MarkedCheckout::check_out(const git_object* commit, unsigned int strategy) {
    if (const int held = hold_index(); held < 0) return held;
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    // The index is written apart, under its recorded lock.
    options.checkout_strategy = strategy | GIT_CHECKOUT_DONT_WRITE_INDEX;
    // In a sparse working tree libgit2 is given every path but those left out, whose entries are
    // set here.
    std::optional<sparse_checkout::Plan> sparse;
    if (const int planned = plan_left_out(*m_repository, commit, sparse); planned < 0) {
        return planned;
    }
    std::vector<char*> paths;
    if (sparse) {
        for (std::string& path : sparse->paths) paths.push_back(path.data());
        options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
        options.paths = {paths.data(), paths.size()};
    }
    const stdfs::path workdir = m_repository->workdir().value_or(stdfs::path());
    checkout_journal::Recorder recorder(fd(), workdir);
    recorder.install(options);
    // Without libgit2's filters where nothing asks for one; a checkout that announces an entry an
    // attributes file may apply to (before it changes anything) is started again with them.
    checkout_filters::AttributeFiles attributes(workdir);
    if (!checkout_filters::asked_for(m_repository->get())) {
        options.disable_filters = 1;
        recorder.refuse_when([&](std::string_view path) { return attributes.near(path); });
    }
    // No path at all would mean every path.
    if (!sparse || !paths.empty()) {
        int code = git_checkout_tree(m_repository->get(), commit, &options);
        if (code == GIT_EUSER && recorder.refused()) {
            git_error_clear();
            options.disable_filters = 0;
            recorder.refuse_when({});
            recorder.restart();
            code = git_checkout_tree(m_repository->get(), commit, &options);
        }
        if (code < 0) return code;
    }
    if (sparse) {
        if (const int code = set_left_out(*m_repository, sparse->left_out); code < 0) return code;
    }
    return write_index();
}

int MarkedCheckout::hold_index() {
    if (m_index_held) return 0;
    if (const int announced = announce("index"); announced < 0) return announced;
    const int code = held_index::take(repo::index_file(*m_repository));
    if (code < 0) return let_go("index", code);
    took("index");
    m_index_held = true;
    return 0;
}

int MarkedCheckout::write_index() {
    if (const int held = hold_index(); held < 0) return held;
    git_index* raw = nullptr;
    int code = git_repository_index(&raw, m_repository->get());
    if (code < 0) return code;
    const IndexPtr index(raw);
    return writing_index(
        [&] { return held_index::write(index.get(), repo::index_file(*m_repository)); });
}

int MarkedCheckout::writing_index(const std::function<int()>& write) {
    // From here the index may hold the new version, whatever the files hold.
    if (const int noted = note(WRITING_INDEX); noted < 0) return noted;
    m_index_written = true;
    return write();
}

int MarkedCheckout::with_held_index(const std::function<int()>& change) {
    if (const int held = hold_index(); held < 0) return held;
    git_repository* repository = m_repository->get();
    IndexPtr stand_in;
    int code = held_index::stand_in(stand_in, repo::index_file(*m_repository));
    if (code < 0) return code;
    if ((code = git_repository_set_index(repository, stand_in.get())) < 0) return code;
    code = change();
    if (code == 0) {
        code = writing_index([&] {
            return held_index::put_in_place(stand_in.get(), repo::index_file(*m_repository));
        });
    }
    // The repository reads its own index again when next asked for it.
    (void)git_repository_set_index(repository, nullptr);
    return code < 0 ? code : let_go_index();
}

int MarkedCheckout::let_go_index() {
    if (!m_index_held) return 0;
    const int code = held_index::let_go(repo::index_file(*m_repository));
    if (code < 0) return code;
    m_index_held = false;
    return let_go("index", 0);
}

Result<void, std::error_code> MarkedCheckout::step(std::size_t number, const ObjectId& head) {
    const std::string line = std::string(STEP) + std::to_string(number) + " " + head.hex();
    TRY(record(line));
    m_mark.journal += line + "\n";
    return Ok{};
}

Result<void, std::error_code> MarkedCheckout::finishing_rebase() {
    const std::string line(FINISH);
    TRY(record(line));
    m_mark.journal += line + "\n";
    return Ok{};
}

bool MarkedCheckout::changed_nothing() const {
    if (m_mark.journal.empty()) return false;
    line_records::Lines lines(m_mark.journal);
    while (const auto line = lines.next()) {
        if (*line != BEGIN && !lock_files::is_line_of(*line, "index")) return false;
    }
    // A line cut short may have been any.
    return lines.rest().empty();
}

Result<void, GitError> MarkedCheckout::done() {
    if (const int code = let_go_index(); code < 0) return err(last_error(code));
    TRY(remove_mark(*m_repository));
    m_made.reset();
    m_taken_over.reset();
    return Ok{};
}

void MarkedCheckout::take_back() {
    const auto recorded = journal();
    if (recorded.ok()) {
        // A rebase's steps each record their own checkout: only the last step's counts, those
        // before it made their commits.
        const std::string_view current =
            m_mark.kind == Kind::Step ? since_last_step(*recorded) : std::string_view(*recorded);
        if (!checkout_journal::began(current) && !m_index_written) {
            if (undo_unwritten(*recorded).ok()) (void)done();
            return;
        }
    }
    if ((m_mark.kind == Kind::Step ? go_step_back() : go_back()).ok()) (void)done();
}

Result<void, GitError> MarkedCheckout::undo_unwritten(std::string_view recorded) {
    const Repository& repository = *m_repository;
    switch (m_mark.kind) {
        case Kind::Switch:
        case Kind::Advance:
            // HEAD and the branch move only once the files are written.
            return Ok{};
        case Kind::Rebase:
            TRY(remove_rebase_state(repository, m_mark.head));
            return set_head(*this, repository, m_mark.from_head);
        case Kind::Step:
            break;
    }
    // The files stand at HEAD's commit: the commit of the step before, or the branch's once the
    // finish moved it.
    const ObjectId final = resolve(repository, "HEAD").value_or(m_mark.from);
    if (finishing(recorded)) return finish_rebase(final);
    const auto step = last_step(recorded);
    if (step && step->second == final) TRY(step_back(repository, step->first));
    return Ok{};
}

std::optional<std::string> MarkedCheckout::take_over_own_locks() {
    for (const lock_files::Recorded& held : lock_files::held_in(m_mark.journal)) {
        const stdfs::path lock = lock_files::lock_of(*m_repository, held.file);
        const auto found = lock_files::identity_of(lock);
        // One only announced, or made anew since, may be a running git's.
        if (found && found != held.identity) continue;
        // The index's stays where it is: removed and made again, it would leave a moment where
        // git records the half-changed files. The mark still names it as taken.
        if (found && held.file == "index") {
            m_index_held = true;
            continue;
        }
        if (found && ::unlink(lock.c_str()) != 0 && errno != ENOENT) continue;
        // Gone: a later run must not take a lock of that name for this command's.
        const std::string line = lock_files::unlock_line(held.file);
        if (record(line).ok()) m_mark.journal += line + "\n";
    }
    const std::string references[] = {m_mark.from_head, m_mark.head};
    return lock_files::held_refusal(*m_repository, references, m_index_held);
}

Result<Finished, GitError> MarkedCheckout::finish() {
    if (auto held = take_over_own_locks()) return err(git_failure(std::move(*held)));
    // Held before a file is read: taken here where the checkout was cut off before it took the
    // lock, held already where the lock it left was just taken over.
    if (const int code = hold_index(); code < 0) return err(last_error(code));
    auto kept = m_mark.kind == Kind::Rebase ? TRY(go_back())
                : m_mark.kind == Kind::Step ? TRY(go_step_back())
                                            : TRY(go_forward());
    TRY(done());
    return Finished{stdfs::path(repo::shown_workdir(*m_repository)), std::move(kept)};
}

Result<Finished, GitError> MarkedCheckout::finish_for_abort() {
    if (m_mark.kind != Kind::Step) {
        return err(
            git_failure("Cannot abort the rebase: the cut-off command changed the files of " +
                        repo::shown_workdir(*m_repository) + " outside the rebase's steps"));
    }
    if (auto held = take_over_own_locks()) return err(git_failure(std::move(*held)));
    if (const int code = hold_index(); code < 0) return err(last_error(code));
    auto kept = TRY(settle_step(TRY(journal())));
    TRY(done());
    return Finished{stdfs::path(repo::shown_workdir(*m_repository)), std::move(kept)};
}

Result<std::string, GitError> MarkedCheckout::journal() const {
    const stdfs::path path = mark_path(*m_repository);
    auto text = platform::read_file(path);
    if (!text.ok()) return err(git_failure(cannot_read(path, text.error().message())));
    auto mark = from_text(*text);
    if (!mark.ok()) return err(git_failure(cannot_read(path, mark.error())));
    return std::move(mark->journal);
}

// The files and HEAD back where the checkout began: a rebase's state removed, the files of the
// commit `from_head` names (normally `from`), HEAD naming it.
Result<std::vector<std::string>, GitError> MarkedCheckout::go_back() {
    const Repository& repository = *m_repository;
    if (m_mark.kind == Kind::Rebase) TRY(remove_rebase_state(repository, m_mark.head));
    const ObjectId final = resolve(repository, m_mark.from_head).value_or(m_mark.from);
    const ObjectId known[] = {m_mark.from, m_mark.to, final};
    auto kept = TRY(settle::settle(repository, final, known, TRY(journal()), *this));
    TRY(set_head(*this, repository, m_mark.from_head));
    return kept;
}

// The checkout carried through: the files of the commit `head` ends on, the branch moved there
// when it still stands where the checkout began (or is gone), HEAD naming it.
Result<std::vector<std::string>, GitError> MarkedCheckout::go_forward() {
    const Repository& repository = *m_repository;
    const auto current = resolve(repository, m_mark.head);
    const bool moves = !current || (m_mark.kind == Kind::Advance && *current == m_mark.from);
    const ObjectId final = moves ? m_mark.to : *current;
    const ObjectId known[] = {m_mark.from, m_mark.to, final};
    auto kept = TRY(settle::settle(repository, final, known, TRY(journal()), *this));
    if (moves) {
        const std::string message = m_mark.owner.command + ": finish the checkout that was cut off";
        const std::optional<ObjectId> expected =
            current ? std::optional<ObjectId>(m_mark.from) : std::nullopt;
        const int code = move_reference(m_mark.head, m_mark.to, expected, message);
        if (code < 0) return err(last_error(code));
    }
    TRY(set_head(*this, repository, m_mark.head));
    return kept;
}

// A rebase's step taken back: the files of the commit HEAD names (the step's commit, where it was
// made), and a step whose commit was not made left for the rebase to take again. HEAD stays
// detached while the rebase goes on.
Result<std::vector<std::string>, GitError> MarkedCheckout::go_step_back() {
    const Repository& repository = *m_repository;
    const std::string recorded = TRY(journal());
    const auto step = last_step(recorded);
    const ObjectId final = resolve(repository, "HEAD").value_or(m_mark.from);
    auto kept = TRY(settle_step(recorded));
    if (finishing(recorded)) {
        TRY(finish_rebase(final));
    } else if (step && step->second == final) {
        TRY(step_back(repository, step->first));
    }
    return kept;
}

Result<std::vector<std::string>, GitError> MarkedCheckout::settle_step(std::string_view recorded) {
    const Repository& repository = *m_repository;
    const auto step = last_step(recorded);
    const ObjectId final = resolve(repository, "HEAD").value_or(m_mark.from);
    const ObjectId known[] = {m_mark.from, step ? step->second : m_mark.from, final};
    return settle::settle(repository, final, known, recorded, *this);
}

// The rebase's finish carried through where it was cut off: the branch moved to `final` from
// where the rebase took it up (one moved elsewhere is left as it is), HEAD naming it, the
// rebase's state removed.
Result<void, GitError> MarkedCheckout::finish_rebase(const ObjectId& final) {
    const Repository& repository = *m_repository;
    const std::string& branch = m_mark.head;
    const auto current = resolve(repository, branch);
    if (current != final) {
        const auto orig = platform::read_file(repository.git_dir() / "rebase-merge" / "orig-head");
        const auto taken_up =
            orig.ok() ? ObjectId::from_hex(std::string_view(*orig).substr(0, 40)) : std::nullopt;
        if (!current || !taken_up || *current != *taken_up) {
            return err(git_failure("Cannot finish the rebase of " + branch + ": it moved to " +
                                   (current ? current->hex() : std::string("nothing")) +
                                   " since the rebase took it up"));
        }
        const std::string message =
            m_mark.owner.command + std::string(rebase_reflog::CARRIED_THROUGH);
        // The entry of the finish cut off goes, for this move's own; where it cannot, it names
        // the same move.
        (void)rebase_reflog::drop_unmade_finish(repository);
        const int code = move_reference(branch, final, taken_up, message);
        if (code < 0) return err(last_error(code));
    }
    if (repo::head_target(repository) != branch) {
        const int code = attach_head(branch, rebase_reflog::returning_entry(branch));
        if (code < 0) return err(last_error(code));
    }
    return remove_rebase_state(repository, branch);
}

}  // namespace tarvic::git::checkout_mark
