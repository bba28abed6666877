// The changed-file list on real repositories: each pair of sides, renames, untracked files,
// the reserved directory, the delta walk's limit, and an empty repository.
#include "git/diff/changed_files.h"

#include <git2.h>
#include <gtest/gtest.h>

#include "git/queries/records_json.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::changed_files {
namespace {

using testing::Sandbox;

// Builds small repositories in a sandbox with real git commands, runs get_changed_files or
// delta_walk on them and compares the result with lists written out by hand. changed_repository
// and sides prepare the input; the expected JSON fixes order, status, counts and old path
// together. Where a step's failure would leave nothing to look at, an ASSERT ends the test before
// the value is used.
DiffParams sides(DiffTarget base, DiffTarget head) { return {std::move(base), std::move(head)}; }
const DiffParams AGAINST_HEAD = sides(DiffTarget::of_revision("HEAD"), DiffTarget::working_tree());

// A repository with every kind of change against HEAD: a modification, a deletion, a staged
// rename, an untracked file in a new folder, a mode change and changes in the reserved directory.
std::filesystem::path changed_repository(Sandbox& sandbox) {
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "keep.txt", "1\n2\n3\n", "add keep");
    sandbox.commit_file(dir, "gone.txt", "a\nb\n", "add gone");
    // Five lines that the later move leaves untouched, so the pair is found as a rename with no
    // line added or deleted.
    sandbox.commit_file(dir, "moved.txt", "m1\nm2\nm3\nm4\nm5\n", "add moved");
    sandbox.commit_file(dir, "run.sh", "echo\n", "add run");
    std::filesystem::create_directories(dir / ".tarvic");
    sandbox.commit_file(dir, ".tarvic/state.json", "{}\n", "add state");
    Sandbox::write_file(dir / "keep.txt", "1\ntwo\n3\n4\n");
    std::filesystem::remove(dir / "gone.txt");
    sandbox.git(dir, "mv moved.txt renamed.txt");
    std::filesystem::create_directories(dir / "new/deep");
    // Two folders deep and untracked, so the list has to name the file itself and not the topmost
    // new folder.
    Sandbox::write_file(dir / "new/deep/file.txt", "x\ny\n");
    std::filesystem::permissions(dir / "run.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    // One tracked file is changed and one untracked file added below the reserved directory, since
    // the two come into the diff as different kinds; neither may be listed.
    Sandbox::write_file(dir / ".tarvic/state.json", "{\"a\":1}\n");
    Sandbox::write_file(dir / ".tarvic/new.json", "{}\n");
    return dir;
}

TEST(ChangedFiles, ListsEveryKindOfChangeAgainstHead) {
    Sandbox sandbox;
    const auto dir = changed_repository(sandbox);
    auto files = get_changed_files(dir, AGAINST_HEAD);
    ASSERT_TRUE(files.ok()) << files.error();
    // Compared as one text, so the order by path counts too; the rename stands at its new path.
    EXPECT_EQ(records::to_json(*files),
              R"([{"path":"gone.txt","status":"deleted","additions":0,"deletions":2},)"
              R"({"path":"keep.txt","status":"modified","additions":2,"deletions":1},)"
              R"({"path":"new/deep/file.txt","status":"added","additions":2,"deletions":0},)"
              R"({"path":"renamed.txt","status":"renamed","additions":0,"deletions":0,)"
              R"("oldPath":"moved.txt"},)"
              R"({"path":"run.sh","status":"modified","additions":0,"deletions":0}])");
}

TEST(ChangedFiles, EachPairOfSidesComparesWhatItNames) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // After these steps a.txt is committed and then edited, staged.txt is only staged, and
    // untracked.txt is in the working directory alone, so a wrong pair of sides shows in the
    // names.
    sandbox.commit_file(dir, "a.txt", "a\n", "add a");
    Sandbox::write_file(dir / "staged.txt", "s\n");
    sandbox.git(dir, "add staged.txt");
    Sandbox::write_file(dir / "a.txt", "A\n");
    Sandbox::write_file(dir / "untracked.txt", "u\n");

    const auto paths = [&](const DiffParams& params) {
        std::vector<std::string> out;
        auto files = get_changed_files(dir, params);
        // EXPECT and not ASSERT, which cannot return from a lambda that gives a value. A failed
        // call yields an empty list, which the pairs expected to be empty would accept, so the
        // failure is reported here.
        EXPECT_TRUE(files.ok()) << files.error();
        if (files.ok()) {
            for (const ChangedFile& file : *files) out.push_back(file.path);
        }
        return out;
    };
    using V = std::vector<std::string>;
    const DiffTarget head = DiffTarget::of_revision("HEAD");
    const DiffTarget first = DiffTarget::of_revision("HEAD~1");
    const DiffTarget work = DiffTarget::working_tree();
    const DiffTarget index = DiffTarget::index();
    EXPECT_EQ(paths(sides(head, work)), (V{"a.txt", "staged.txt", "untracked.txt"}));
    // staged.txt is the same in the index and on disk, so it drops out.
    EXPECT_EQ(paths(sides(index, work)), (V{"a.txt", "untracked.txt"}));
    EXPECT_EQ(paths(sides(head, index)), (V{"staged.txt"}));
    EXPECT_EQ(paths(sides(first, head)), (V{"a.txt"}));
    EXPECT_EQ(paths(sides(work, work)), V{});
    EXPECT_EQ(paths(sides(work, index)), V{});
    EXPECT_EQ(paths(sides(index, index)), V{});
    // Working tree as old side, a tree as new: HEAD's tree against it.
    EXPECT_EQ(paths(sides(work, first)), (V{"a.txt"}));
    // Index as old side, a tree as new: the tree against the index.
    EXPECT_EQ(paths(sides(index, first)), (V{"a.txt", "staged.txt"}));
    // The root commit against the empty tree: every file added.
    auto root = get_changed_files(dir, sides(DiffTarget::of_revision("HEAD~2"), first));
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(records::to_json(*root),
              R"([{"path":"README.md","status":"added","additions":1,"deletions":0}])");
}

TEST(ChangedFiles, FailuresNameTheirCause) {
    Sandbox sandbox;
    const auto empty = sandbox.make_empty_repository("empty");
    // A file is there to be listed, yet the missing HEAD commit fails the call before any diff is
    // made.
    Sandbox::write_file(empty / "a.txt", "a\n");
    auto unborn = get_changed_files(empty, AGAINST_HEAD);
    ASSERT_FALSE(unborn.ok());
    EXPECT_EQ(unborn.error(), "revspec 'HEAD' not found; class=Reference (4); code=NotFound (-3)");

    auto no_repo = get_changed_files(sandbox / "nowhere", AGAINST_HEAD);
    ASSERT_FALSE(no_repo.ok());
    // Only the error class is looked for, not the whole text.
    EXPECT_NE(no_repo.error().find("class=Os (2)"), std::string::npos) << no_repo.error();
}

TEST(DeltaWalk, LimitsTheListButCountsEveryQualifyingDelta) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    std::filesystem::create_directories(dir / ".tarvic");
    for (int i = 0; i < 25; ++i)
        Sandbox::write_file(dir / std::string("f").append(std::to_string(i)), "x\n");
    Sandbox::write_file(dir / ".tarvic/x", "x\n");
    sandbox.git(dir, "add -A");
    const Repository repository = std::move(repo::open(dir)).value();
    git_diff* raw = nullptr;
    // Without a tree the old side is empty, so every index entry becomes an added delta; the null
    // index stands for the repository's own.
    ASSERT_EQ(git_diff_tree_to_index(&raw, repository.get(), nullptr, nullptr, nullptr), 0);
    const DiffPtr diff(raw);
    const DeltaWalk limited = delta_walk(diff.get(), 20);
    EXPECT_EQ(limited.files.size(), 20u);
    EXPECT_EQ(limited.total, 26u);  // README.md, f0 … f24; not .tarvic/x
    EXPECT_EQ(delta_walk(diff.get(), std::nullopt).files.size(), 26u);
}

TEST(IsReserved, CoversTheDirectoryAndNothingBesideIt) {
    EXPECT_TRUE(is_reserved(".tarvic"));
    EXPECT_TRUE(is_reserved(".tarvic/a/b"));
    // Shares the first 7 characters but has no slash after them.
    EXPECT_FALSE(is_reserved(".tarvicrc"));
    EXPECT_FALSE(is_reserved("src/.tarvic"));
    EXPECT_FALSE(is_reserved(".tarvi"));
}

}  // namespace
}  // namespace tarvic::git::changed_files
