// Reading and trimming the rebased branch's reflog through libgit2's reflog API.
#include "git/recovery/rebase_reflog.h"

#include <git2.h>

#include <algorithm>
#include <string>

#include "git/handles.h"
#include "git/repo.h"
#include "platform/io.h"

namespace tarvic::git::rebase_reflog {
namespace {

// The first line of a file of the rebase's state, without its line end; none where it cannot be
// read.
std::optional<std::string> state_value(const Repository& repository, const char* name) {
    auto text = platform::read_file(repository.git_dir() / "rebase-merge" / name);
    if (!text.ok()) return std::nullopt;
    std::string line = std::move(text).value();
    // Without a line end the search gives npos, and the smaller size keeps the whole text. An
    // empty file gives an empty string, not none.
    line.resize(std::min(line.find_first_of("\r\n"), line.size()));
    return line;
}

// Whether the entry moves the branch from `taken_up` with a finish's message of the rebase of
// `branch` onto `onto`.
bool finish_entry(const git_reflog_entry* entry, const std::string& branch,
                  const ObjectId& taken_up, const std::string& onto) {
    // The message alone is not enough: an earlier rebase of this branch onto the same commit may
    // have left the same one, from another start.
    if (ObjectId::from(*git_reflog_entry_id_old(entry)) != taken_up) return false;
    const char* raw = git_reflog_entry_message(entry);
    const std::string_view message = raw != nullptr ? raw : "";
    return message == finished_entry(branch, onto) || message.ends_with(CARRIED_THROUGH);
}

// `code` gets libgit2's result, to be tested before the pointer is used. A branch without a log is
// no failure: libgit2 gives an empty reflog.
ReflogPtr read_reflog(const Repository& repository, std::string_view branch, int& code) {
    git_reflog* raw = nullptr;
    code = git_reflog_read(&raw, repository.get(), std::string(branch).c_str());
    return ReflogPtr(raw);
}

}  // namespace

// finish_entry() compares this with logged messages for equality, so one changed character would
// leave libgit2's entries unrecognised.
std::string finished_entry(std::string_view branch, std::string_view onto) {
    return "rebase finished: " + std::string(branch) + " onto " + std::string(onto);
}

std::string finished_entry(std::string_view branch, const ObjectId& onto) {
    return finished_entry(branch, onto.hex());
}

std::string returning_entry(std::string_view branch) {
    return "rebase finished: returning to " + std::string(branch);
}

std::optional<std::size_t> entries_before_finish(const Repository& repository) {
    const auto branch = state_value(repository, "head-name");
    const auto onto = state_value(repository, "onto");
    const auto orig_head = state_value(repository, "orig-head");
    const auto taken_up = orig_head ? ObjectId::from_hex(*orig_head) : std::nullopt;
    // A rebase of a detached HEAD has a head-name that is no branch, so there is no log to look
    // at.
    if (!branch || !branch->starts_with("refs/heads/") || !onto || !taken_up) return std::nullopt;
    int code = 0;
    const ReflogPtr reflog = read_reflog(repository, *branch, code);
    if (code < 0) return std::nullopt;
    const std::size_t count = git_reflog_entrycount(reflog.get());
    std::size_t newest = 0;
    // Index 0 is the newest entry. A finish cut off before its move and a later one both start at
    // `taken_up`, so several can match: with 5 entries and the top 2 matching, the answer is 3.
    while (newest < count && finish_entry(git_reflog_entry_byindex(reflog.get(), newest), *branch,
                                          *taken_up, *onto)) {
        ++newest;
    }
    // None means no finish was found; 0 is a real answer, given when every entry is the finish's.
    if (newest == 0) return std::nullopt;
    return count - newest;
}

int keep_oldest(const Repository& repository, std::string_view branch, std::size_t count) {
    int code = 0;
    const ReflogPtr reflog = read_reflog(repository, branch, code);
    if (code < 0) return code;
    if (git_reflog_entrycount(reflog.get()) <= count) return 0;
    while (git_reflog_entrycount(reflog.get()) > count) {
        // The next newest entry then becomes index 0. The file changes only at the write below, so
        // a failed drop leaves it as it was.
        if ((code = git_reflog_drop(reflog.get(), 0, 1)) < 0) return code;
    }
    return git_reflog_write(reflog.get());
}

int drop_unmade_finish(const Repository& repository) {
    const auto before = entries_before_finish(repository);
    if (!before) return 0;
    const std::string branch = state_value(repository, "head-name").value_or("");
    int code = 0;
    const ReflogPtr reflog = read_reflog(repository, branch, code);
    if (code < 0) return code;
    git_oid tip;
    // `tip` is set only on success, so `stands` has to be tested before it is read below.
    const bool stands = git_reference_name_to_id(&tip, repository.get(), branch.c_str()) == 0;
    const git_reflog_entry* newest = git_reflog_entry_byindex(reflog.get(), 0);
    // For an entry from A to B, a branch at B made the move and keeps the entry; one still at A
    // loses it.
    if (newest == nullptr || !stands ||
        ObjectId::from(*git_reflog_entry_id_new(newest)) == ObjectId::from(tip)) {
        return 0;
    }
    if ((code = git_reflog_drop(reflog.get(), 0, 1)) < 0) return code;
    return git_reflog_write(reflog.get());
}

}  // namespace tarvic::git::rebase_reflog
