// Diff sides: revisions resolved to trees (the empty tree for a root commit's parent), the merge
// base mode, reading a file from each side, the binary probe, and paths confined to the
// repository.
#include "git/diff/target.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;

// For targets of kind Tree only: the other kinds hold a null tree, which has no id to read.
std::string tree_id(const ResolvedTarget& target) {
    return ObjectId::from(*git_tree_id(target.tree.get())).hex();
}

TEST(ResolveTarget, ParentOfTheRootCommitIsTheEmptyTree) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const Repository repository = std::move(repo::open(dir)).value();

    // HEAD is the repository's only commit here, so its parent does not exist and the '~' rule
    // applies.
    auto parent = resolve_target(repository, DiffTarget::of_revision("HEAD~1"));
    ASSERT_TRUE(parent.ok()) << parent.error();
    EXPECT_EQ(parent->kind, ResolvedTarget::Kind::Tree);
    EXPECT_EQ(tree_id(*parent), EMPTY_TREE_ID);

    auto head = resolve_target(repository, DiffTarget::of_revision("HEAD"));
    ASSERT_TRUE(head.ok());
    // The expected id comes from git itself, so it does not depend on the code under test.
    EXPECT_EQ(tree_id(*head), sandbox.rev(dir, "HEAD^{tree}"));

    // With neither '~' nor '^' in the text, the failure keeps libgit2's message. The whole text is
    // compared because callers show it as it stands.
    auto missing = resolve_target(repository, DiffTarget::of_revision("no-such-branch"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "revspec 'no-such-branch' not found; class=Reference (4); code=NotFound (-3)");
    // The same missing branch with "~2" is no error: the rule looks at the text of the revision,
    // not at which part of it failed.
    auto missing_parent = resolve_target(repository, DiffTarget::of_revision("no-such-branch~2"));
    ASSERT_TRUE(missing_parent.ok());
    EXPECT_EQ(tree_id(*missing_parent), EMPTY_TREE_ID);

    EXPECT_EQ(resolve_target(repository, DiffTarget::index())->kind, ResolvedTarget::Kind::Index);
    EXPECT_EQ(resolve_target(repository, DiffTarget::working_tree())->kind,
              ResolvedTarget::Kind::WorkingTree);
}

TEST(ResolveBaseTarget, MergeBaseModeTakesTheForkOfHeadAndTheBaseBranch) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // Taken before either branch moves, so it is the commit both will share.
    const std::string fork = sandbox.rev(dir, "HEAD");
    sandbox.git(dir, "checkout -q -b feature");
    sandbox.commit_file(dir, "feature.txt", "f\n", "feature work");
    sandbox.git(dir, "checkout -q main");
    // main has to move as well: otherwise the merge base would be main's own tip, and both modes
    // would give the same tree.
    sandbox.commit_file(dir, "main.txt", "m\n", "main moves on");
    // The head side is the working tree, so HEAD decides the result. Left on main, the merge base
    // would be main's tip instead of the fork.
    sandbox.git(dir, "checkout -q feature");
    const Repository repository = std::move(repo::open(dir)).value();

    DiffParams params{DiffTarget::of_revision("main"), DiffTarget::working_tree(), true};
    auto base = resolve_base_target(repository, params);
    ASSERT_TRUE(base.ok()) << base.error();
    EXPECT_EQ(tree_id(*base), sandbox.rev(dir, fork + "^{tree}"));

    // The same sides without the flag give the tree at main's tip, which includes main.txt.
    params.merge_base = false;
    EXPECT_EQ(tree_id(*resolve_base_target(repository, params)), sandbox.rev(dir, "main^{tree}"));

    // The flag means nothing for the working tree and the index.
    for (DiffTarget side : {DiffTarget::working_tree(), DiffTarget::index()}) {
        // A base that is no revision goes straight to resolve_target, even with the flag set.
        auto resolved = resolve_base_target(repository, {side, DiffTarget::working_tree(), true});
        ASSERT_TRUE(resolved.ok());
        EXPECT_EQ(resolved->kind, side.kind == DiffTarget::Kind::Index
                                      ? ResolvedTarget::Kind::Index
                                      : ResolvedTarget::Kind::WorkingTree);
    }

    // In merge-base mode the base must name a branch.
    auto not_a_branch = resolve_base_target(
        repository, {DiffTarget::of_revision("HEAD~1"), DiffTarget::working_tree(), true});
    // Only the failure is checked, since the text comes from the merge base lookup and not from
    // this module.
    EXPECT_FALSE(not_a_branch.ok());
}

TEST(ReadSide, EachSideHasItsOwnBytesAndItsOwnMissingFileError) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    std::filesystem::create_directories(dir / "src");
    sandbox.commit_file(dir, "src/a.txt", "committed\n", "add a");
    // One path gets three contents, and the order matters: `git add` must run between the two
    // writes, so that the index holds "staged" while the file on disk moves on to "working".
    Sandbox::write_file(dir / "src/a.txt", "staged\n");
    sandbox.git(dir, "add src/a.txt");
    Sandbox::write_file(dir / "src/a.txt", "working\n");
    const Repository repository = std::move(repo::open(dir)).value();
    const ResolvedTarget head =
        std::move(resolve_target(repository, DiffTarget::of_revision("HEAD"))).value();
    const ResolvedTarget index = std::move(resolve_target(repository, DiffTarget::index())).value();
    const ResolvedTarget work =
        std::move(resolve_target(repository, DiffTarget::working_tree())).value();

    EXPECT_EQ(get_bytes_from_resolved_target(repository, dir, "src/a.txt", head).value(),
              "committed\n");
    EXPECT_EQ(get_bytes_from_resolved_target(repository, dir, "src/a.txt", index).value(),
              "staged\n");
    EXPECT_EQ(get_content_from_resolved_target(repository, dir, "src/a.txt", work).value(),
              "working\n");

    // A missing file is reported by whichever layer finds it missing: a fixed text for the index,
    // libgit2's message for a tree, and the system's message for the working directory.
    EXPECT_EQ(get_bytes_from_resolved_target(repository, dir, "none.txt", index).error(),
              "File not found in index");
    // "src" exists in the commit but is a folder, so this is a different error from a missing
    // path.
    EXPECT_EQ(get_bytes_from_resolved_target(repository, dir, "src", head).error(), "Not a blob");
    EXPECT_EQ(get_bytes_from_resolved_target(repository, dir, "none.txt", head).error(),
              "the path 'none.txt' does not exist in the given tree; class=Tree (14); "
              "code=NotFound (-3)");
    EXPECT_EQ(get_bytes_from_resolved_target(repository, dir, "none.txt", work).error(),
              "No such file or directory");

    // 0xe9 opens a three-byte sequence in UTF-8, but a newline follows, so the text is invalid.
    // The text read refuses it, and the byte read below returns the same file unchanged.
    Sandbox::write_file(dir / "latin1.txt", "caf\xe9\n");
    EXPECT_EQ(get_content_from_resolved_target(repository, dir, "latin1.txt", work).error(),
              "stream did not contain valid UTF-8");
    EXPECT_EQ(get_bytes_from_resolved_target(repository, dir, "latin1.txt", work).value(),
              "caf\xe9\n");
}

TEST(ReadSide, PathsThatCouldLeaveTheRepositoryAreRefused) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // The file really exists outside the repository, so a read that got out would return its bytes
    // instead of failing for want of a file.
    Sandbox::write_file(sandbox / "secret.txt", "outside bytes\n");
    const Repository repository = std::move(repo::open(dir)).value();
    const ResolvedTarget work =
        std::move(resolve_target(repository, DiffTarget::working_tree())).value();
    const std::string absolute = (sandbox / "secret.txt").string();
    // Covers ".." at the start, behind a folder and alone, then an absolute path, an empty one and
    // one with a NUL byte. The folder "a" does not exist, which makes no difference: the refusal
    // comes before anything is opened. The explicit length 3 keeps the NUL and the "b" after it.
    for (const std::string& path :
         {std::string("../secret.txt"), std::string("a/../../secret.txt"), std::string(".."),
          absolute, std::string(), std::string("a\0b", 3)}) {
        auto read = get_bytes_from_resolved_target(repository, dir, path, work);
        ASSERT_FALSE(read.ok()) << path;
        EXPECT_EQ(read.error(), "Path must be relative and inside the repository: " + path);
    }
    // Dots inside a longer name are ordinary characters; only a component that is exactly ".." is
    // refused.
    EXPECT_FALSE(path_refusal("a/..b/c..").has_value());
    EXPECT_FALSE(path_refusal("./README.md").has_value());
    // The "." component is accepted by the check and then skipped by the walk, so this reads
    // README.md at the top.
    EXPECT_EQ(get_bytes_from_resolved_target(repository, dir, "./README.md", work).value(),
              "hello\n");
}

TEST(ReadSide, SymbolicLinksAreReadAsTheirTextAndNeverFollowed) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    std::filesystem::create_directories(sandbox / "outside");
    Sandbox::write_file(sandbox / "outside/secret.txt", "outside bytes\n");
    std::filesystem::create_symlink(sandbox / "outside/secret.txt", dir / "link.txt");
    std::filesystem::create_directory_symlink(sandbox / "outside", dir / "linked-dir");

    // The result is the path stored in the link, not the bytes of the file it points to.
    EXPECT_EQ(read_worktree_file(dir, "link.txt").value(),
              (sandbox / "outside/secret.txt").string());
    // Here the link is a folder on the way, not the last component. The walk opens folders with
    // O_DIRECTORY and O_NOFOLLOW, so it stops at the link.
    auto through = read_worktree_file(dir, "linked-dir/secret.txt");
    ASSERT_FALSE(through.ok());
    EXPECT_EQ(through.error(), "Not a directory");
    // As the last component, a link to a directory is still read as a link, because the link check
    // comes before the directory check.
    EXPECT_EQ(read_worktree_file(dir, "linked-dir").value(), (sandbox / "outside").string());
}

TEST(ReadSide, DirectoriesAndFifosAreNotRead) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    std::filesystem::create_directories(dir / "sub");
    // Asserted, because without the FIFO the read below would fail with a different message.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_worktree_file(dir, "sub").error(), "Is a directory");
    // A reader that opened the FIFO would wait here for a writer.
    EXPECT_EQ(read_worktree_file(dir, "pipe").error(), "Invalid argument");
}

TEST(LooksBinary, OnlyAZeroByteWithinTheFirst8192BytesCounts) {
    struct Case {
        std::string bytes;
        bool binary;
    };
    // 8192 bytes with the zero at offset 8191, the last one probed.
    std::string last_in_probe(8192, 'a');
    last_in_probe.back() = '\0';
    // One byte longer, so its zero sits at offset 8192, the first one outside the probe.
    std::string just_past(8193, 'a');
    just_past.back() = '\0';
    // The last case is not valid UTF-8 yet does not count as binary: the probe looks for zero
    // bytes and nothing else.
    const Case cases[] = {
        {"", false},           {"plain text\n", false}, {std::string("a\0b", 3), true},
        {last_in_probe, true}, {just_past, false},      {"\xff\xfe utf-16 without zero", false},
    };
    // A failure prints the size, which tells the 8192 and 8193 byte cases apart without printing
    // their contents.
    for (const Case& c : cases) EXPECT_EQ(looks_binary(c.bytes), c.binary) << c.bytes.size();
}

}  // namespace
}  // namespace tarvic::git::diff
