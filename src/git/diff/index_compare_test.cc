// Index files whose checksum is right but whose entries git would not write (stat data or modes
// changed and the checksum made again, an object id that no object has, entries out of git's
// order or repeated, a path both resolved and in conflict): the changed-file list and the count of
// uncommitted changes read through the index file give what libgit2 alone gives for the same
// repository.
#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "git/diff/changed_files.h"
#include "git/diff/early_check.h"
#include "git/diff/test_index.h"
#include "git/diff/workdir_diff.h"
#include "git/handles.h"
#include "git/queries/branch_stats.h"
#include "git/queries/status.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::change_index_entry;
using testing::index_field;
using testing::IndexParts;
using testing::rewrite_index;
using testing::Sandbox;
using testing::set_index_field;
using testing::set_time;

// The stat field at `offset` of the entry, one more than it was.
std::function<void(char*)> bumped(std::size_t offset) {
    return
        [offset](char* entry) { set_index_field(entry + offset, index_field(entry + offset) + 1); };
}

std::function<void(char*)> mode(std::uint32_t value) {
    return [value](char* entry) { set_index_field(entry + 24, value); };
}

// "additions<TAB>deletions<TAB>path" for each file of the changed-file list against HEAD, then
// the uncommitted changes the status report counts.
std::string ours(const std::filesystem::path& dir) {
    auto files = changed_files::get_changed_files(
        dir, {DiffTarget::of_revision("HEAD"), DiffTarget::working_tree(), false});
    if (!files.ok()) return "error";
    auto opened = repo::open(dir);
    if (!opened.ok()) return "error";
    Workers workers(REPORT_WORKERS);
    const auto stats = branch_stats::branch_diff_stats_with_uncommitted(*opened, "main", "main",
                                                                        std::nullopt, workers);
    if (!stats.ok()) return "error";
    std::string out = "uncommitted " + std::to_string(stats->uncommitted_count) + "\n";
    for (const ChangedFile& file : *files) {
        out += std::to_string(file.additions) + "\t" + std::to_string(file.deletions) + "\t" +
               file.path + "\n";
    }
    return out;
}

// The same lines made by libgit2 alone: its status list's count, its diff of HEAD's tree with
// the working directory through the index, and each delta's patch.
std::string libgit2s(const std::filesystem::path& dir) {
    auto opened = repo::open(dir);
    if (!opened.ok()) return "error";
    const auto uncommitted = status::count_uncommitted_files(*opened);
    if (!uncommitted.ok()) return "error";
    git_object* tree = nullptr;
    if (git_revparse_single(&tree, opened->get(), "HEAD^{tree}") < 0) return "error";
    const ObjectPtr held_tree(tree);
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = workdir_flags();
    git_diff* raw = nullptr;
    if (git_diff_tree_to_workdir_with_index(&raw, opened->get(), reinterpret_cast<git_tree*>(tree),
                                            &options) < 0) {
        return "error";
    }
    const DiffPtr diff(raw);
    if (git_diff_find_similar(diff.get(), nullptr) < 0) return "error";
    std::string out = "uncommitted " + std::to_string(*uncommitted) + "\n";
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        git_patch* patch = nullptr;
        if (git_patch_from_diff(&patch, diff.get(), i) < 0) return "error";
        std::size_t additions = 0;
        std::size_t deletions = 0;
        git_patch_line_stats(nullptr, &additions, &deletions, patch);
        git_patch_free(patch);
        out += std::to_string(additions) + "\t" + std::to_string(deletions) + "\t" +
               git_diff_get_delta(diff.get(), i)->new_file.path + "\n";
    }
    return out;
}

// Index entries swapped or repeated: git's order is by path, then by stage, each path once at
// each stage; git itself refuses such an index, libgit2 reads it.
std::function<void(const std::filesystem::path&)> reordered(
    const std::function<void(std::vector<std::string>&)>& edit) {
    return [edit](const std::filesystem::path& dir) {
        rewrite_index(dir, [&](IndexParts& parts) { edit(parts.entries); });
    };
}

// A copy of the entry at `at` put after it at the conflict stage `stage` (the stage's two bits in
// the flags): one path both resolved and in conflict.
std::function<void(std::vector<std::string>&)> also_at_stage(std::size_t at, int stage) {
    return [at, stage](std::vector<std::string>& entries) {
        std::string copy = entries[at];
        copy[60] = static_cast<char>((copy[60] & 0xcf) | (stage << 4));
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at) + 1, copy);
    };
}

std::function<void(const std::filesystem::path&)> entry_changed(std::function<void(char*)> change) {
    return [change = std::move(change)](const std::filesystem::path& dir) {
        ASSERT_TRUE(change_index_entry(dir, "a.txt", change));
    };
}

TEST(IndexEntriesComparison, EntriesGitDoesNotWriteGiveLibgit2sAnswer) {
    const std::chrono::hours year(24 * 365);
    const struct Change {
        const char* name;
        std::function<void(const std::filesystem::path&)> apply;
    } changes[] = {
        {"change time", entry_changed(bumped(0))},
        {"change time's nanoseconds", entry_changed(bumped(4))},
        {"modification time", entry_changed(bumped(8))},
        {"modification time's nanoseconds", entry_changed(bumped(12))},
        {"device", entry_changed(bumped(16))},
        {"inode", entry_changed(bumped(20))},
        {"user", entry_changed(bumped(28))},
        {"group", entry_changed(bumped(32))},
        {"size", entry_changed(bumped(36))},
        {"executable mode", entry_changed(mode(0100755))},
        {"group-writable mode", entry_changed(mode(0100664))},
        {"link mode", entry_changed(mode(0120000))},
        {"an id no object has",
         entry_changed([](char* entry) { entry[40] = static_cast<char>(~entry[40]); })},
        // README.md, a.txt, b.txt, sub/c.txt in git's order.
        {"first two entries swapped",
         reordered([](std::vector<std::string>& entries) { std::swap(entries[0], entries[1]); })},
        {"a file swapped with a folder's",
         reordered([](std::vector<std::string>& entries) { std::swap(entries[2], entries[3]); })},
        {"the last entry first", reordered([](std::vector<std::string>& entries) {
             std::rotate(entries.begin(), entries.end() - 1, entries.end());
         })},
        {"an entry repeated", reordered([](std::vector<std::string>& entries) {
             entries.insert(entries.begin() + 1, entries[1]);
         })},
        {"an entry repeated out of order",
         reordered([](std::vector<std::string>& entries) { entries.push_back(entries[1]); })},
        {"a path at stage 0 and at stage 1", reordered(also_at_stage(1, 1))},
        {"a path at stage 0 and at stage 3", reordered(also_at_stage(1, 3))},
        {"a folder's file at stage 0 and at stage 2", reordered(also_at_stage(3, 2))},
    };
    for (const bool edited : {false, true}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + (edited ? ", file edited" : ", file as committed"));
            Sandbox sandbox;
            const auto dir = sandbox.make_repository("app");
            std::filesystem::create_directories(dir / "sub");
            for (const auto& [file, text] :
                 {std::pair{"a.txt", "1\n2\n3\n"}, {"b.txt", "b\n"}, {"sub/c.txt", "c\nc\n"}}) {
                sandbox.commit_file(dir, file, text, std::string("add ") + file);
            }
            for (const char* file : {"README.md", "a.txt", "b.txt", "sub/c.txt"}) {
                set_time(dir / file, year);
            }
            sandbox.git(dir, "update-index --refresh");
            c.apply(dir);
            if (edited) {
                Sandbox::write_file(dir / "a.txt", "1\nX\n3\n4\n");
                set_time(dir / "a.txt", year / 2);
            }
            EXPECT_EQ(ours(dir), libgit2s(dir));
        }
    }
}

}  // namespace
}  // namespace tarvic::git::diff
