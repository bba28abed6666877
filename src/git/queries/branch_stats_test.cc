// Branch diff statistics on real repositories: the three diffs, untracked files, the list limit,
// the reserved directory and the fork point.
#include "git/queries/branch_stats.h"

#include <git2.h>
#include <gtest/gtest.h>

#include "git/diff/changed_files.h"
#include "git/queries/records_json.h"
#include "git/queries/status.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::branch_stats {
namespace {

using testing::Sandbox;

constexpr const char* BRANCH = "artifact/TRV-abc123";

Result<BranchDiffStats, std::string> stats_of(const std::filesystem::path& dir,
                                              std::optional<ObjectId> fork = std::nullopt) {
    return branch_diff_stats(std::move(repo::open(dir)).value(), BRANCH, "main", fork);
}

std::filesystem::path on_branch(Sandbox& sandbox) {
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    return dir;
}

TEST(BranchDiffStats, NothingDoneGivesThreeEmptyStatistics) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    auto stats = stats_of(dir);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(*stats, BranchDiffStats{});
}

TEST(BranchDiffStats, UntrackedWorkCountsInTotalAndUncommittedOnly) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    sandbox.commit_file(dir, "done.txt", "1\n2\n", "committed work");
    Sandbox::write_file(dir / "wip.txt", "a\nb\nc\n");
    auto stats = stats_of(dir);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(records::to_json(stats->total),
              R"({"files":2,"additions":5,"deletions":0,"filesList":[)"
              R"({"path":"done.txt","status":"added","additions":0,"deletions":0},)"
              R"({"path":"wip.txt","status":"added","additions":0,"deletions":0}]})");
    EXPECT_EQ(records::to_json(stats->uncommitted),
              R"({"files":1,"additions":3,"deletions":0,"filesList":[)"
              R"({"path":"wip.txt","status":"added","additions":0,"deletions":0}]})");
    EXPECT_EQ(records::to_json(stats->committed),
              R"({"files":1,"additions":2,"deletions":0,"filesList":[)"
              R"({"path":"done.txt","status":"added","additions":0,"deletions":0}]})");
}

// A file staged with other content and changed back counts as libgit2 counts it (the index
// differs from the tip): one file without lines, where `git diff --numstat` shows nothing; a mode
// change alone is one too.
TEST(BranchDiffStats, AFileChangedBackAfterStagingCountsAsLibgit2CountsIt) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    sandbox.commit_file(dir, "back.txt", "one\n", "committed work");
    sandbox.commit_file(dir, "mode.sh", "echo\n", "a script");
    Sandbox::write_file(dir / "back.txt", "two\n");
    sandbox.git(dir, "add back.txt");
    Sandbox::write_file(dir / "back.txt", "one\n");
    std::filesystem::permissions(dir / "mode.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    diff::Workers workers(diff::REPORT_WORKERS);
    auto stats = branch_diff_stats_with_uncommitted(std::move(repo::open(dir)).value(), BRANCH,
                                                    "main", std::nullopt, workers);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(sandbox.git_output(dir, "diff --numstat HEAD"), "0\t0\tmode.sh");
    EXPECT_EQ(records::to_json(stats->stats.uncommitted),
              R"({"files":2,"additions":0,"deletions":0,"filesList":[)"
              R"({"path":"back.txt","status":"modified","additions":0,"deletions":0},)"
              R"({"path":"mode.sh","status":"modified","additions":0,"deletions":0}]})");
    EXPECT_EQ(stats->uncommitted_count, 2u);
}

TEST(BranchDiffStats, TheListHoldsTwentyAndTheReservedDirectoryOnlyCounts) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    std::filesystem::create_directories(dir / ".tarvic");
    for (int i = 0; i < 25; ++i)
        Sandbox::write_file(dir / std::string("f").append(std::to_string(i)), "x\n");
    Sandbox::write_file(dir / ".tarvic/a", "1\n2\n3\n");
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m many");
    auto stats = stats_of(dir);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->committed.files, 26u);
    EXPECT_EQ(stats->committed.additions, 28u);
    EXPECT_EQ(stats->committed.files_list.size(), 20u);
    EXPECT_TRUE(stats->committed.files_truncated);

    // Only reserved changes: counted, never listed, never truncated.
    Sandbox::write_file(dir / ".tarvic/a", "1\n");
    auto reserved = stats_of(dir);
    EXPECT_EQ(records::to_json(reserved->uncommitted),
              R"({"files":1,"additions":0,"deletions":2})");
}

TEST(BranchDiffStats, AForkPointHoldsTheBaseStillWhileTheMergeBaseMoves) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.commit_file(dir, "early.txt", "e\n", "early main work");
    const auto fork = ObjectId::from_hex(sandbox.rev(dir, "HEAD"));
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    sandbox.commit_file(dir, "own.txt", "o\n", "own work");
    // The base moves on and the branch takes it in: the merge base moves up, the fork point
    // stays.
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "later.txt", "l\n", "later main work");
    sandbox.git(dir, "push -q origin main");
    sandbox.git(dir, std::string("checkout -q ") + BRANCH);
    sandbox.git(dir, "merge -q --no-edit main");

    auto with_fork = stats_of(dir, fork);
    ASSERT_TRUE(with_fork.ok());
    EXPECT_EQ(with_fork->committed.files, 2u);  // own.txt and later.txt since the fork point
    auto without = stats_of(dir);
    ASSERT_TRUE(without.ok());
    EXPECT_EQ(without->committed.files, 1u);  // own.txt since the merge base
}

// The statistics as libgit2 gives them for one tree-to-working-directory diff through the index:
// what the shared index-to-working-directory diff and the counted lines must reproduce.
DiffStats libgit2_stats(const Repository& repository, const std::string& revision) {
    git_object* tree = nullptr;
    EXPECT_EQ(git_revparse_single(&tree, repository.get(), (revision + "^{tree}").c_str()), 0);
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                    GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    git_diff* raw = nullptr;
    EXPECT_EQ(git_diff_tree_to_workdir_with_index(&raw, repository.get(),
                                                  reinterpret_cast<git_tree*>(tree), &options),
              0);
    git_object_free(tree);
    const DiffPtr diff(raw);
    (void)git_diff_find_similar(diff.get(), nullptr);
    git_diff_stats* stats_raw = nullptr;
    EXPECT_EQ(git_diff_get_stats(&stats_raw, diff.get()), 0);
    DiffStats stats;
    stats.files = static_cast<std::uint32_t>(git_diff_stats_files_changed(stats_raw));
    stats.additions = static_cast<std::uint32_t>(git_diff_stats_insertions(stats_raw));
    stats.deletions = static_cast<std::uint32_t>(git_diff_stats_deletions(stats_raw));
    git_diff_stats_free(stats_raw);
    auto walk = changed_files::delta_walk(diff.get(), 20);
    stats.files_truncated = walk.files.size() < walk.total;
    stats.files_list = std::move(walk.files);
    return stats;
}

// Our statistics of the branch's work since "main" and of its uncommitted part beside libgit2's
// own, and our count beside the status list's; gives libgit2's statistics of the uncommitted
// part and our count.
std::pair<DiffStats, std::size_t> expect_libgit2s_own(const Repository& repository) {
    diff::Workers workers(diff::REPORT_WORKERS);
    auto ours =
        branch_diff_stats_with_uncommitted(repository, BRANCH, "main", std::nullopt, workers);
    if (!ours.ok()) {
        ADD_FAILURE() << ours.error();
        return {};
    }
    const DiffStats uncommitted = libgit2_stats(repository, "HEAD");
    EXPECT_EQ(ours->stats.uncommitted, uncommitted);
    EXPECT_EQ(ours->stats.total, libgit2_stats(repository, "main"));
    EXPECT_EQ(ours->uncommitted_count, status::count_uncommitted_files(repository).value());
    return {uncommitted, ours->uncommitted_count};
}

TEST(BranchDiffStats, SharedWorkingTreeDiffGivesLibgit2sOwnStatisticsAndStatusCount) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / ".tarvic");
    sandbox.commit_file(dir, "src/a.txt", "1\n2\n3\n", "a");
    sandbox.commit_file(dir, "b.txt", "b\n", "b");
    sandbox.commit_file(dir, "c.txt", "c\n", "c");
    sandbox.commit_file(dir, "d.txt", "d1\nd2\nd3\nd4\nd5\n", "d");
    sandbox.commit_file(dir, "kind.txt", "k\n", "kind");
    sandbox.commit_file(dir, ".tarvic/state", "s\n", "state");
    const auto fork = ObjectId::from_hex(sandbox.rev(dir, "HEAD~3"));
    Sandbox::write_file(dir / "src/a.txt", "1\nTWO\n3\n");  // unstaged edit
    Sandbox::write_file(dir / "b.txt", "b\nstaged\n");      // staged, then edited
    sandbox.git(dir, "add b.txt");
    Sandbox::write_file(dir / "b.txt", "b\nstaged\nmore\n");
    sandbox.git(dir, "rm -q --cached c.txt");   // untracked again
    sandbox.git(dir, "mv d.txt e.txt");         // staged rename
    std::filesystem::remove(dir / "kind.txt");  // type change
    std::filesystem::create_symlink("b.txt", dir / "kind.txt");
    Sandbox::write_file(dir / ".tarvic/state", "S\n");
    Sandbox::write_file(dir / "new.txt", "n\n");

    for (const std::optional<ObjectId>& point : {std::optional<ObjectId>(), fork}) {
        const Repository repository = std::move(repo::open(dir)).value();
        diff::Workers workers(diff::REPORT_WORKERS);
        auto ours = branch_diff_stats_with_uncommitted(repository, BRANCH, "main", point, workers);
        ASSERT_TRUE(ours.ok()) << ours.error();
        const std::string base = point ? point->hex() : sandbox.rev(dir, "main");
        EXPECT_EQ(ours->stats.total, libgit2_stats(repository, base));
        EXPECT_EQ(ours->stats.uncommitted, libgit2_stats(repository, "HEAD"));
        EXPECT_EQ(ours->uncommitted_count, status::count_uncommitted_files(repository).value());
    }
    // HEAD elsewhere than the branch tip: the count still follows HEAD.
    sandbox.git(dir, "stash -q -u");
    sandbox.git(dir, "checkout -q --detach HEAD~1");
    Sandbox::write_file(dir / "b.txt", "detached edit\n");
    const Repository repository = std::move(repo::open(dir)).value();
    diff::Workers workers(diff::REPORT_WORKERS);
    auto detached =
        branch_diff_stats_with_uncommitted(repository, BRANCH, "main", std::nullopt, workers);
    ASSERT_TRUE(detached.ok()) << detached.error();
    EXPECT_EQ(detached->uncommitted_count, status::count_uncommitted_files(repository).value());
    EXPECT_EQ(detached->uncommitted_count, 1u);
}

// The files that look changed are counted ahead while the working directory is read: those
// counts stand where a working-tree change is counted in memory, and give way where an attribute
// applies (here one that makes a text file binary) or the change has more than the index behind
// it (a file changed by a commit of the branch and again in the working tree).
TEST(BranchDiffStats, CountsMadeAheadGiveWayWhereAttributesApply) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    std::filesystem::create_directories(dir / "plain");
    std::filesystem::create_directories(dir / "marked");
    Sandbox::write_file(dir / "marked/.gitattributes", "*.txt -diff\n");
    Sandbox::write_file(dir / "marked/m.txt", "1\n2\n");
    for (int i = 0; i < 40; ++i) {
        Sandbox::write_file(
            dir / "plain" / std::string("f").append(std::to_string(i)).append(".txt"), "a\nb\nc\n");
    }
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m files");
    sandbox.commit_file(dir, "plain/f0.txt", "a\nb\nc\ncommitted\n", "own work");
    for (int i = 0; i < 40; ++i) {
        Sandbox::write_file(
            dir / "plain" / std::string("f").append(std::to_string(i)).append(".txt"),
            std::string("a\nB\nc\nd\n").append(i == 0 ? "edited\n" : ""));
    }
    Sandbox::write_file(dir / "marked/m.txt", "1\nTWO\n");

    const Repository repository = std::move(repo::open(dir)).value();
    const DiffStats uncommitted = expect_libgit2s_own(repository).first;
    // 40 plain files of +2 -1 (the first +3 -2 against its commit), the marked one binary.
    EXPECT_EQ(uncommitted.files, 41u);
    EXPECT_EQ(uncommitted.additions, 81u);
    EXPECT_EQ(uncommitted.deletions, 41u);
}

// Files whose content is found changed before the working directory is compared are taken as
// changed there without being read again: the statistics and the count stay libgit2's own over
// same-size edits (the ones only reading settles), a file rewritten unchanged, a mode change with
// and without an edit, a link pointed elsewhere, a binary file, a file under a line-ending
// attribute, a rename, a deletion and untracked names of every kind (the comparison looks only
// at the paths found worth a look); and the index is left as it was read.
TEST(BranchDiffStats, FilesFoundChangedAheadAgreeWithLibgit2) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    namespace fs = std::filesystem;
    fs::create_directories(dir / "plain");
    fs::create_directories(dir / "marked");
    Sandbox::write_file(dir / "marked/.gitattributes", "*.txt text eol=crlf\n");
    Sandbox::write_file(dir / "marked/m.txt", "one\ntwo\n");
    for (int i = 0; i < 12; ++i) {
        Sandbox::write_file(
            dir / "plain" / std::string("f").append(std::to_string(i)).append(".txt"), "a\nb\nc\n");
    }
    Sandbox::write_file(dir / "blob.bin", std::string("x\0y\n", 4));
    Sandbox::write_file(dir / "gone.txt", "gone\n");
    Sandbox::write_file(dir / "moved.txt", "m1\nm2\nm3\nm4\n");
    fs::create_symlink("plain/f1.txt", dir / "link");
    Sandbox::write_file(dir / ".gitignore", "*.o\nheld/\n");
    Sandbox::write_file(dir / "was_dir/t.txt", "t\n");
    Sandbox::write_file(dir / "held/t.txt", "t\n");
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "add -f held/t.txt");
    sandbox.git(dir, "commit -q -m files");
    sandbox.commit_file(dir, "plain/f0.txt", "a\nb\nc\nd\n", "own work");
    for (int i = 0; i < 8; ++i) {
        Sandbox::write_file(
            dir / "plain" / std::string("f").append(std::to_string(i)).append(".txt"),
            i == 0 ? "a\nB\nc\nd\n" : "a\nB\nc\n");
    }
    Sandbox::write_file(dir / "plain/f8.txt", "a\nb\nc\n");  // rewritten unchanged
    fs::permissions(dir / "plain/f9.txt", fs::perms::owner_exec, fs::perm_options::add);
    Sandbox::write_file(dir / "plain/f10.txt", "a\nb\nC\n");
    fs::permissions(dir / "plain/f10.txt", fs::perms::owner_exec, fs::perm_options::add);
    fs::remove(dir / "link");
    fs::create_symlink("plain/f2.txt", dir / "link");
    Sandbox::write_file(dir / "blob.bin", std::string("x\0z\n", 4));
    Sandbox::write_file(dir / "marked/m.txt", "ONE\ntwo\n");
    fs::remove(dir / "gone.txt");
    sandbox.git(dir, "mv moved.txt renamed.txt");
    Sandbox::write_file(dir / "renamed.txt", "m1\nm2\nm3\nM4\n");
    Sandbox::write_file(dir / "new.txt", "n\n");
    // Untracked names: a directory of them, one beside tracked files, one ignored, one in an
    // ignored directory that holds a tracked file, and a file where a tracked directory was.
    fs::create_directories(dir / "fresh/deep");
    Sandbox::write_file(dir / "fresh/deep/a.txt", "a\n");
    Sandbox::write_file(dir / "plain/extra.txt", "e\n");
    Sandbox::write_file(dir / "plain/skip.o", "o\n");
    Sandbox::write_file(dir / "held/u.txt", "u\n");
    fs::remove_all(dir / "was_dir");
    Sandbox::write_file(dir / "was_dir", "now a file\n");

    const Repository repository = std::move(repo::open(dir)).value();
    const auto [uncommitted, count] = expect_libgit2s_own(repository);
    // f0-f7, f9, f10, link, blob.bin, m.txt, gone.txt, the rename, was_dir/t.txt deleted and
    // four untracked files: new.txt, fresh/deep/a.txt, plain/extra.txt and was_dir (held/u.txt
    // is ignored with its directory, plain/skip.o by its name).
    EXPECT_EQ(uncommitted.files, 20u);
    // An edit put back is no change to the same handle's index any more.
    Sandbox::write_file(dir / "plain/f3.txt", "a\nb\nc\n");
    EXPECT_EQ(status::count_uncommitted_files(repository).value(), count - 1);
}

}  // namespace
}  // namespace tarvic::git::branch_stats
