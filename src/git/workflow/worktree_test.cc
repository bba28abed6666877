// Artifact worktrees on real repositories: adding, finding (and pruning stale entries),
// describing, removing inside ".worktrees" only, the active-worktree check and the exclusion line.
#include "git/workflow/worktree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

// Either of two signs makes an artifact active: an entry at ".worktrees/<id>" or the local branch
// "artifact/<id>". The test goes through none, both, the branch alone, and none again.
TEST(ActiveWorktree, ALinkedWorktreeOrTheBranchAlone) {
    Sandbox sandbox;
    const auto root = sandbox.make_repository("app");
    EXPECT_FALSE(worktree::artifact_has_active_worktree(root, "TRV-abc123").value());

    sandbox.git(root, "worktree add -q -b artifact/TRV-abc123 .worktrees/TRV-abc123");
    EXPECT_TRUE(worktree::artifact_has_active_worktree(root, "TRV-abc123").value());

    // The worktree removed, the branch left: still being worked on.
    sandbox.git(root, "worktree remove .worktrees/TRV-abc123");
    // Shows that the folder is really gone, so that the next answer can rest on the branch alone.
    ASSERT_FALSE(std::filesystem::exists(root / ".worktrees" / "TRV-abc123"));
    EXPECT_TRUE(worktree::artifact_has_active_worktree(root, "TRV-abc123").value());

    // This has to follow the removal of the worktree: git refuses, even with -D, to delete a
    // branch that a worktree has checked out.
    sandbox.git(root, "branch -q -D artifact/TRV-abc123");
    EXPECT_FALSE(worktree::artifact_has_active_worktree(root, "TRV-abc123").value());
}

// A code root without any repository is no error here; it only means that there is no branch to
// look for. An empty ".worktrees" does not count either, only an entry under the id's name.
TEST(ActiveWorktree, TheFolderAloneCountsEvenWithoutARepository) {
    Sandbox sandbox;
    const auto root = sandbox / "plain";
    std::filesystem::create_directories(root / ".worktrees");
    EXPECT_FALSE(worktree::artifact_has_active_worktree(root, "TRV-1").value());
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the check runs.
    std::ofstream(root / ".worktrees" / "TRV-1") << "a file is an entry too";
    EXPECT_TRUE(worktree::artifact_has_active_worktree(root, "TRV-1").value());
}

// Git allows neither "~" nor a space in a branch name, so "artifact/TRV~1 x" cannot exist. The
// lookup must turn that into a plain false, not into an error.
TEST(ActiveWorktree, AnIdThatIsNoValidBranchNameHasNoBranch) {
    Sandbox sandbox;
    const auto root = sandbox.make_repository("app");
    EXPECT_FALSE(worktree::artifact_has_active_worktree(root, "TRV~1 x").value());
}

// A repository that is there but cannot be opened must not pass for "no repository": answering
// false would hide a branch that may well exist. Git refuses the unknown format too, so no git
// command can follow the config change.
TEST(ActiveWorktree, ABrokenRepositoryIsAnError) {
    Sandbox sandbox;
    const auto root = sandbox.make_repository("app");
    // A repository format this library does not know cannot be opened.
    sandbox.git(root, "config core.repositoryformatversion 99");
    auto active = worktree::artifact_has_active_worktree(root, "TRV-1");
    ASSERT_FALSE(active.ok());
    EXPECT_EQ(active.error(), "Failed to open repository at " + root.string() +
                                  ": unsupported repository version 99; only versions up to 1 are "
                                  "supported; class=Repository (6)");
}

// Gives each test a fresh repository with the branch artifact/TRV-abc123, made but not checked
// out, and an empty ".worktrees". No worktree exists until a test calls add(), so `folder` is at
// first only a path.
class WorktreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = sandbox.make_repository("app");
        sandbox.git(root, "branch artifact/TRV-abc123");
        folder = root / ".worktrees" / "TRV-abc123";
        std::filesystem::create_directories(root / ".worktrees");
    }

    // Uses the id three times: as the name of git's entry, in the branch name and as the folder
    // name. The branch must exist already, since adding does not create it; SetUp makes only the
    // one for the default id.
    Result<std::vector<std::string>, GitRemoteError> add(const std::string& id = "TRV-abc123") {
        return worktree::add_worktree(*repo::open(root), id, "artifact/" + id,
                                      root / ".worktrees" / id);
    }

    Sandbox sandbox;
    std::filesystem::path root;
    std::filesystem::path folder;
};

// Three lookups have to agree on one worktree: its path, its description and an opened repository.
// For an id without a worktree each of them succeeds with nothing inside, which callers must tell
// apart from a failure.
TEST_F(WorktreeTest, AddedOnTheBranchFoundAndDescribed) {
    ASSERT_TRUE(add().ok());
    // Reading HEAD as a symbolic ref shows that it is attached to the branch. A detached HEAD at
    // the same commit would make this command fail, and new commits would not reach the branch.
    EXPECT_EQ(sandbox.git_output(folder, "symbolic-ref HEAD"), "refs/heads/artifact/TRV-abc123");
    EXPECT_TRUE(std::filesystem::exists(root / ".git" / "worktrees" / "TRV-abc123"));

    auto found = worktree::find_existing_worktree(*repo::open(root), "TRV-abc123");
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found->has_value());
    // Appending "" gives the path a trailing separator, as the found path has one. Path comparison
    // goes element by element, so without it the two would differ.
    EXPECT_EQ(std::filesystem::path(**found).lexically_normal(), folder / "");

    auto info = worktree::get_worktree_for_artifact(root, "TRV-abc123");
    ASSERT_TRUE(info.ok());
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((*info)->path, folder.string() + "/");
    EXPECT_EQ((*info)->branch, "artifact/TRV-abc123");
    // The branch was made from main and has no commit of its own, so both have the same hash; the
    // short form is its first 7 digits.
    EXPECT_EQ((*info)->head_short_hash, sandbox.rev(root, "main").substr(0, 7));
    EXPECT_EQ((*info)->artifact_id, "TRV-abc123");

    auto operative = worktree::open_operative_repo(root, "TRV-abc123");
    ASSERT_TRUE(operative.ok());
    ASSERT_TRUE(operative->has_value());
    // The code root never switched to this branch, so the name can only come from the HEAD of the
    // worktree itself.
    EXPECT_EQ(repo::get_current_branch_name(**operative).value(), "artifact/TRV-abc123");

    EXPECT_EQ(*worktree::find_existing_worktree(*repo::open(root), "TRV-other"), std::nullopt);
    EXPECT_EQ(*worktree::get_worktree_for_artifact(root, "TRV-other"), std::nullopt);
    EXPECT_FALSE(worktree::open_operative_repo(root, "TRV-other")->has_value());
}

// Only the id begins with a dash, and it becomes the name of the folder and of git's entry; the
// branch still begins with "artifact/". Adding, describing and removing must not take such a name
// for an option.
TEST_F(WorktreeTest, AnIdBeginningWithADashIsAnOrdinaryName) {
    // An empty project alias gives ids such as "-k3x9qa".
    sandbox.git(root, "branch -- artifact/-k3x9qa");
    ASSERT_TRUE(add("-k3x9qa").ok());
    auto info = worktree::get_worktree_for_artifact(root, "-k3x9qa");
    ASSERT_TRUE(info.ok());
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((*info)->branch, "artifact/-k3x9qa");
    ASSERT_TRUE(worktree::remove_worktree(root, "-k3x9qa").ok());
    EXPECT_FALSE(std::filesystem::exists(root / ".worktrees" / "-k3x9qa"));
}

TEST_F(WorktreeTest, AddFailures) {
    auto no_branch = worktree::add_worktree(*repo::open(root), "TRV-zzz", "artifact/TRV-zzz",
                                            root / ".worktrees" / "TRV-zzz");
    ASSERT_FALSE(no_branch.ok());
    EXPECT_EQ(no_branch.error(),
              GitRemoteError::unknown("Failed to find branch 'artifact/TRV-zzz': cannot locate "
                                      "local branch 'artifact/TRV-zzz'; class=Reference (4); "
                                      "code=NotFound (-3)"));
    ASSERT_TRUE(add().ok());
    // The same id again, with branch, folder and entry all in use: the second call must fail and
    // not take over the finished worktree.
    auto twice = add();
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().kind(), GitRemoteError::Kind::Unknown);
    EXPECT_TRUE(twice.error().message().starts_with("Failed to create worktree: "))
        << twice.error().message();
}

// The lookup is not read-only: when the folder of an entry is gone, it prunes the entry and
// reports none. Afterwards the same name, path and branch can be added again.
TEST_F(WorktreeTest, AFolderDeletedByHandIsPrunedSoTheNameCanBeReused) {
    ASSERT_TRUE(add().ok());
    std::filesystem::remove_all(folder);
    auto found = worktree::find_existing_worktree(*repo::open(root), "TRV-abc123");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(root / ".git" / "worktrees" / "TRV-abc123"));
    EXPECT_TRUE(add().ok());
}

// Unlike find_existing_worktree, the description leaves the repository as it is. It reports none
// for the missing folder, and the entry is still there afterwards.
TEST_F(WorktreeTest, AStaleEntryIsDescribedAsNoneWithoutPruning) {
    ASSERT_TRUE(add().ok());
    std::filesystem::remove_all(folder);
    EXPECT_EQ(*worktree::get_worktree_for_artifact(root, "TRV-abc123"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(root / ".git" / "worktrees" / "TRV-abc123"));
}

// HEAD naming a branch that does not exist yet is a valid state in git. Asking for the hash itself
// is an error, but the description still succeeds and leaves the hash empty, so one such worktree
// does not make the whole lookup fail.
TEST_F(WorktreeTest, AWorktreeOnAnUnbornBranchHasNoHeadHash) {
    ASSERT_TRUE(add().ok());
    sandbox.git(folder, "symbolic-ref HEAD refs/heads/unborn");
    auto hash = worktree::get_head_short_hash(*repo::open(folder));
    ASSERT_FALSE(hash.ok());
    EXPECT_EQ(hash.error(),
              "No HEAD: reference 'refs/heads/unborn' not found; class=Reference (4); "
              "code=UnbornBranch (-9)");
    EXPECT_EQ((*worktree::get_worktree_for_artifact(root, "TRV-abc123"))->head_short_hash, "");
}

// The untracked file would make a plain "git worktree remove" refuse. This removal asks for no
// force and deletes the work as well, so a caller who wants to keep it has to look before calling.
TEST_F(WorktreeTest, RemovalDeletesTheFolderWithItsWorkAndPrunes) {
    ASSERT_TRUE(add().ok());
    Sandbox::write_file(folder / "uncommitted.txt", "work\n");
    ASSERT_TRUE(worktree::remove_worktree(root, "TRV-abc123").ok());
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(root / ".git" / "worktrees" / "TRV-abc123"));
    // The branch stays.
    EXPECT_EQ(sandbox.git_output(root, "branch --list artifact/TRV-abc123"),
              "  artifact/TRV-abc123");
}

// Removal reaches the same end from any half-done state: an entry without a folder, a folder
// without an entry, or neither. Repeating it after an interruption is therefore no error.
TEST_F(WorktreeTest, RemovalWhenTheFolderIsGoneOrGitDoesNotKnowIt) {
    ASSERT_TRUE(add().ok());
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(worktree::remove_worktree(root, "TRV-abc123").ok());
    EXPECT_FALSE(std::filesystem::exists(root / ".git" / "worktrees" / "TRV-abc123"));

    // Unknown to git, but the default folder exists: deleted.
    std::filesystem::create_directories(root / ".worktrees" / "TRV-left" / "sub");
    ASSERT_TRUE(worktree::remove_worktree(root, "TRV-left").ok());
    EXPECT_FALSE(std::filesystem::exists(root / ".worktrees" / "TRV-left"));
    // Nothing at all: fine.
    EXPECT_TRUE(worktree::remove_worktree(root, "TRV-never").ok());
}

TEST_F(WorktreeTest, AnEntryAPruneCutOffLeftIsRemoved) {
    const std::filesystem::path entry = root / ".git" / "worktrees" / "TRV-abc123";
    // What is left of the entry | whether it goes: "locked" is written first by whoever adds one.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"index"}, true},
        {{"gitdir", "commondir", "index"}, true},
        {{"locked", "index"}, false},
    };
    // Each round adds a whole worktree, deletes its folder and strips the entry down to the files
    // in `left`. HEAD is in none of the lists, so what remains is never a complete entry.
    for (const auto& [left, goes] : cases) {
        SCOPED_TRACE(left.front() + " " + std::to_string(left.size()));
        ASSERT_TRUE(add().ok());
        std::filesystem::remove_all(folder);
        for (const auto& file : std::filesystem::directory_iterator(entry)) {
            if (std::find(left.begin(), left.end(), file.path().filename()) == left.end()) {
                std::filesystem::remove_all(file.path());
            }
        }
        // The loop above can only keep files that were already there, so "locked" is written for
        // every case and taken away again unless the case lists it. With {"locked", "index"} it
        // stays, as in an entry that is just being added.
        Sandbox::write_file(entry / "locked", "initializing\n");
        if (std::find(left.begin(), left.end(), "locked") == left.end()) {
            std::filesystem::remove(entry / "locked");
        }
        auto removed = worktree::remove_worktree(root, "TRV-abc123");
        ASSERT_TRUE(removed.ok()) << removed.error();
        // Removal reports success in all three cases, also where the locked entry stays. Success
        // alone thus does not prove that the entry is gone.
        EXPECT_EQ(std::filesystem::exists(entry), !goes);
        // Clears what the locked case leaves, so that a further case could add the same name
        // again.
        std::filesystem::remove_all(entry);
    }
}

// A complete entry that is locked makes removal fail, whereas the locked remnant in the test above
// is passed over with success. The lock has to be looked at before the folder is touched, or the
// work would be lost while the entry stayed.
TEST_F(WorktreeTest, ALockedWorktreeKeepsItsEntry) {
    ASSERT_TRUE(add().ok());
    sandbox.git(root, "worktree lock .worktrees/TRV-abc123");
    auto removed = worktree::remove_worktree(root, "TRV-abc123");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(),
              "Failed to prune worktree admin entry: not pruning locked working tree: 'no reason "
              "given'; class=Worktree (32)");
    // Refused before anything moved: the folder stays whole with its entry.
    EXPECT_EQ(Sandbox::read_file(folder / "README.md"), "hello\n");
    EXPECT_TRUE(std::filesystem::exists(root / ".git" / "worktrees" / "TRV-abc123"));
    // An empty status shows more than that the files exist: the entry, its index and the folder
    // still fit together as a working tree.
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
}

// A folder outside ".worktrees" may be deleted when git has it registered under the id's name and
// it is on the artifact's own branch. Only that folder goes; the file beside it shows that the
// parent is not touched.
TEST_F(WorktreeTest, AWorktreeElsewhereOnTheArtifactsBranchIsRemovedWithItsEntry) {
    sandbox.git(root, "branch artifact/TRV-out");
    const auto outside = sandbox / "elsewhere" / "TRV-out";
    std::filesystem::create_directories(outside.parent_path());
    Sandbox::write_file(sandbox / "elsewhere" / "beside.txt", "beside\n");
    ASSERT_TRUE(
        worktree::add_worktree(*repo::open(root), "TRV-out", "artifact/TRV-out", outside).ok());
    auto removed = worktree::remove_worktree(root, "TRV-out");
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(root / ".git" / "worktrees" / "TRV-out"));
    EXPECT_EQ(Sandbox::read_file(sandbox / "elsewhere" / "beside.txt"), "beside\n");
}

TEST_F(WorktreeTest, RemovalNeverDeletesOutsideTheWorktreesFolder) {
    // A worktree under the id's name elsewhere that has another branch checked out is not the
    // artifact's: it is left alone, entry and all.
    sandbox.git(root, "branch artifact/TRV-out");
    sandbox.git(root, "branch unrelated");
    const auto outside = sandbox / "elsewhere" / "TRV-out";
    std::filesystem::create_directories(outside.parent_path());
    ASSERT_TRUE(
        worktree::add_worktree(*repo::open(root), "TRV-out", "artifact/TRV-out", outside).ok());
    // This switch is the only thing that matters compared with the test above: same entry name,
    // same place, but another branch, and the deletion becomes a refusal.
    sandbox.git(outside, "checkout -q unrelated");
    auto removed = worktree::remove_worktree(root, "TRV-out");
    ASSERT_FALSE(removed.ok());
    // The slash before the colon belongs to the worktree's path, which is reported with its
    // trailing separator.
    EXPECT_EQ(removed.error(), "Failed to remove worktree directory " + outside.string() +
                                   "/: it does not lie inside " + (root / ".worktrees").string());
    EXPECT_TRUE(std::filesystem::exists(outside / "README.md"));
    EXPECT_TRUE(std::filesystem::exists(root / ".git" / "worktrees" / "TRV-out"));

    // A symbolic link in ".worktrees" goes, what it points at stays.
    const auto precious = sandbox / "precious";
    std::filesystem::create_directories(precious);
    Sandbox::write_file(precious / "keep.txt", "keep\n");
    std::filesystem::create_directory_symlink(precious, root / ".worktrees" / "TRV-link");
    // Besides the link itself this matters for the last part of the test: ".worktrees" must be
    // empty again, because the plain remove() below throws on a folder with entries.
    ASSERT_TRUE(worktree::remove_worktree(root, "TRV-link").ok());
    // symlink_status looks at the link and does not follow it. A plain exists() would also be
    // false for a link left behind whose target had been deleted.
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(root / ".worktrees" / "TRV-link")));
    EXPECT_TRUE(std::filesystem::exists(precious / "keep.txt"));

    // A ".worktrees" that is itself a link elsewhere does not count as inside.
    std::filesystem::remove(root / ".worktrees");
    // Seen through the link made next, this folder stands at ".worktrees/TRV-abc123", the default
    // place, although it really lies in `precious`.
    std::filesystem::create_directories(precious / "TRV-abc123");
    std::filesystem::create_directory_symlink(precious, root / ".worktrees");
    EXPECT_TRUE(worktree::remove_worktree(root, "TRV-abc123").ok());
}

// The id becomes part of a path, so it is checked before anything is looked up or deleted. The
// calls that change something report an error; the ones that only ask answer "none" or false.
TEST_F(WorktreeTest, RefusedIdsTouchNothing) {
    const auto victim = root / "victim";
    std::filesystem::create_directories(victim);
    // Joined to ".worktrees", ".." would be the code root itself, "../victim" the folder made
    // above, and "." or "" the whole ".worktrees". The last two ids hold control characters, a
    // line feed and a delete.
    for (const char* id : {"..", "../victim", "a/b", ".", "", "TRV\\x", "TRV\n1", "TRV\x7f"}) {
        auto removed = worktree::remove_worktree(root, id);
        ASSERT_FALSE(removed.ok()) << id;
        EXPECT_TRUE(removed.error().starts_with("Invalid artifact ID ")) << removed.error();
        // The branch given here exists, so the id alone can be the cause of the refusal.
        auto added = worktree::add_worktree(*repo::open(root), id, "artifact/TRV-abc123",
                                            root / ".worktrees" / id);
        ASSERT_FALSE(added.ok()) << id;
        EXPECT_TRUE(added.error().message().starts_with("Invalid artifact ID ")) << id;
        EXPECT_EQ(*worktree::find_existing_worktree(*repo::open(root), id), std::nullopt);
        EXPECT_EQ(*worktree::get_worktree_for_artifact(root, id), std::nullopt);
        EXPECT_FALSE(*worktree::artifact_has_active_worktree(root, id));
    }
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_TRUE(std::filesystem::exists(root / ".worktrees"));
    // Git makes this folder with the first worktree entry, so its absence shows that no add got as
    // far as registering one.
    EXPECT_FALSE(std::filesystem::exists(root / ".git" / "worktrees"));
    EXPECT_EQ(worktree::remove_worktree(root, "a/b").error(),
              "Invalid artifact ID \"a/b\": an ID must not be empty, be \".\", or contain "
              "\"/\", \"\\\", \"..\" or control characters.");
    EXPECT_EQ(worktree::remove_worktree(root, "TRV\x1b[2J").error().substr(0, 34),
              "Invalid artifact ID \"TRV\\u{1b}[2J\"");
}

// Where a discard for TRV-abc123 may act, for each way the folders can stand: the artifact's
// registered worktree wherever it lies (whatever it has checked out), the code root only on the
// artifact's branch, and nothing that a link leads to from the expected place.
TEST(DiscardTarget, TheRegisteredWorktreeOrTheCodeRootOnTheBranch) {
    namespace fs = std::filesystem;
    // The code root on main with the branches of two artifacts; the worktree folder of the first.
    struct Layout {
        Sandbox& sandbox;
        fs::path root;
        fs::path folder;
        // ASSERT_TRUE leaves only this function when it fails. The failure is recorded, but the
        // case that called it goes on.
        void add(const std::string& id, const fs::path& at) {
            ASSERT_TRUE(worktree::add_worktree(*repo::open(root), id, "artifact/" + id, at).ok());
        }
    };
    // The target is stored as given. A link in ".worktrees" to ".." is resolved from the folder
    // the link lies in and so leads to the code root.
    const auto link = [](const fs::path& target, const fs::path& at) {
        fs::create_directory_symlink(target, at);
    };
    struct Case {
        const char* name;
        std::function<void(Layout&)> arrange;
        // "worktree", "elsewhere", "root" or "" (none).
        std::string target;
    };
    const std::vector<Case> cases = {
        {"its worktree", [](Layout& l) { l.add("TRV-abc123", l.folder); }, "worktree"},
        {"its worktree on another branch",
         [](Layout& l) {
             l.add("TRV-abc123", l.folder);
             l.sandbox.git(l.folder, "checkout -q -b elsewhere");
         },
         "worktree"},
        {"its worktree in a folder of its own",
         [](Layout& l) {
             // The worktree is found through git's entry, which has the id as its name, and not by
             // looking in ".worktrees", where nothing lies in this case.
             fs::create_directories(l.sandbox / "trees");
             l.add("TRV-abc123", l.sandbox / "trees" / "TRV-abc123");
         },
         "elsewhere"},
        {"the code root on its branch",
         [](Layout& l) { l.sandbox.git(l.root, "checkout -q artifact/TRV-abc123"); }, "root"},
        {"the code root on another branch", [](Layout&) {}, ""},
        {"a folder that is no worktree", [](Layout& l) { fs::create_directories(l.folder); }, ""},
        {"a link to the code root", [&](Layout& l) { link("..", l.folder); }, ""},
        {"a link to the code root on its branch",
         [&](Layout& l) {
             // The code root is the target because of its own branch, not because the link leads
             // there. The case before has the same kind of link with the root on main and gives
             // none.
             l.sandbox.git(l.root, "checkout -q artifact/TRV-abc123");
             link(l.root, l.folder);
         },
         "root"},
        {"a link to another artifact's worktree",
         [&](Layout& l) {
             // The link leads to a real worktree, but to that of TRV-other. Following it would
             // discard another artifact's work.
             l.add("TRV-other", l.root / ".worktrees" / "TRV-other");
             link(l.root / ".worktrees" / "TRV-other", l.folder);
         },
         ""},
        {"its registered folder swapped for a link to the code root",
         [&](Layout& l) {
             l.add("TRV-abc123", l.folder);
             // Git's entry still names the old path, which now leads through the link to the code
             // root on main. Being registered is therefore not enough; the folder must also be the
             // worktree itself.
             fs::rename(l.folder, l.sandbox / "away");
             link("..", l.folder);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        // The folder is left empty here and set on the next line, since it is derived from the
        // root. Every case has a sandbox of its own, so no branch, link or entry carries over to
        // the next.
        Layout layout{sandbox, sandbox.make_repository("app"), {}};
        layout.folder = layout.root / ".worktrees" / "TRV-abc123";
        sandbox.git(layout.root, "branch artifact/TRV-abc123");
        sandbox.git(layout.root, "branch artifact/TRV-other");
        fs::create_directories(layout.root / ".worktrees");
        c.arrange(layout);
        const std::map<std::string, fs::path> folders = {
            {"worktree", layout.folder},
            {"elsewhere", sandbox / "trees" / "TRV-abc123"},
            {"root", layout.root}};
        auto target = worktree::open_discard_target(layout.root, "TRV-abc123");
        ASSERT_TRUE(target.ok()) << target.error();
        // Having no target is a success without a value, so the result itself is checked first and
        // its content only afterwards.
        if (c.target.empty()) {
            EXPECT_FALSE(target->has_value());
            continue;
        }
        ASSERT_TRUE(target->has_value());
        // Both sides are made canonical because the reported path ends in a separator and the
        // sandbox may itself lie behind a link. canonical() throws for a missing path, so only the
        // folder the case names is resolved, not the whole map.
        EXPECT_EQ(fs::canonical(*(*target)->workdir()), fs::canonical(folders.at(c.target)));
    }
    Sandbox sandbox;
    // A code root that does not exist is an error here, not "no target".
    EXPECT_TRUE(worktree::open_discard_target(sandbox / "nothing", "TRV-abc123")
                    .error()
                    .starts_with("Failed to open repository at '"));
}

TEST(WorktreesExcluded, AddedOnceAfterAMissingLineFeed) {
    Sandbox sandbox;
    const auto root = sandbox.make_repository("app");
    const auto exclude = root / ".git" / "info" / "exclude";
    // Without a line feed at the end, simply appending would join the two patterns into
    // "*.log.worktrees" and break both. The second call must find the line and add nothing.
    Sandbox::write_file(exclude, "*.log");
    worktree::ensure_worktrees_excluded(root);
    worktree::ensure_worktrees_excluded(root);
    std::ifstream in(exclude, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "*.log\n.worktrees\n");
    // Asks git itself whether the line works: without it the status would list ".worktrees/" as
    // untracked.
    std::filesystem::create_directories(root / ".worktrees" / "TRV-1");
    Sandbox::write_file(root / ".worktrees" / "TRV-1" / "x", "x");
    EXPECT_EQ(sandbox.git_output(root, "status --porcelain"), "");
}

TEST(WorktreesExcluded, AMissingInfoFolderIsCreated) {
    Sandbox sandbox;
    const auto root = sandbox.make_repository("app");
    std::filesystem::remove_all(root / ".git" / "info");
    worktree::ensure_worktrees_excluded(root);
    std::ifstream in(root / ".git" / "info" / "exclude", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), ".worktrees\n");
}

// A line counts only if it is exactly ".worktrees" once the blanks and line end around it are
// dropped. Git would also ignore the folder for ".worktrees/", "/.worktrees" or ".work*", but
// these are not recognised, and the cost is just one more line in the exclude file.
TEST(WorktreesExcluded, OnlyAnExactGitignoreLineCounts) {
    struct Case {
        std::string gitignore;
        bool excluded_there;
    };
    const Case cases[] = {
        {"  .worktrees  \r\n", true}, {"build/\n.worktrees\n", true},
        {".worktrees/\n", false},     {"/.worktrees\n", false},
        {".work*\n", false},          {"", false},
    };
    for (const Case& c : cases) {
        Sandbox sandbox;
        const auto root = sandbox.make_repository("app");
        Sandbox::write_file(root / ".gitignore", c.gitignore);
        EXPECT_EQ(gitignore::is_in_gitignore(root, ".worktrees"), c.excluded_there) << c.gitignore;
        const auto exclude = root / ".git" / "info" / "exclude";
        // With the file gone beforehand, its existence after the call tells whether anything was
        // written.
        std::filesystem::remove(exclude);
        worktree::ensure_worktrees_excluded(root);
        EXPECT_EQ(std::filesystem::exists(exclude), !c.excluded_there) << c.gitignore;
    }
    Sandbox sandbox;
    // A .gitignore that cannot be read, here because its folder is missing, counts as not holding
    // the line.
    EXPECT_FALSE(gitignore::is_in_gitignore(sandbox / "no-such-folder", ".worktrees"));
}

}  // namespace
}  // namespace tarvic::git
