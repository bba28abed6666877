// The index written through a lock this program holds, on real repositories: git reads back what
// libgit2 writes itself for the same index in memory (stat data, flags, conflicts and resolve-undo
// entries included), written apart or changed as a stand-in of the repository's index and put in
// place, with the index's permission bits; the trees cached for the folders where nothing changed
// stay, an entry whose file may have changed unseen is written to be looked at again, and git
// works beside no lock the program holds.
#include "git/recovery/held_index.h"

#include <git2.h>
#include <git2/sys/repository.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "git/handles.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

namespace fs = std::filesystem;

class HeldIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = sandbox.make_empty_repository("app");
        for (const char* file : {"README.md", "gone.txt", "d1/f.txt", "d2/f.txt", "d2/g.txt"}) {
            write(file, std::string(file) + "\n");
        }
        sandbox.git(app, "add -A");
        sandbox.git(app, "commit -q -m first");
    }

    void write(const std::string& file, const std::string& text) {
        Sandbox::write_file(app / file, text);
    }

    // Every file's time an hour back and the index told: no entry is newer than the index.
    void settle_times() {
        for (const auto& entry : fs::recursive_directory_iterator(app)) {
            if (entry.is_regular_file() &&
                entry.path().string().find("/.git/") == std::string::npos) {
                testing::set_time(entry.path(), std::chrono::hours(1));
            }
        }
        sandbox.git(app, "update-index -q --refresh", true);
    }

    // What git reads from the index of `dir`: each entry with its stage and flags (and its stat
    // data with `stat`), the resolve-undo entries, and the index's version.
    std::string as_git_reads_it(const fs::path& dir, bool stat) {
        return sandbox.git_output(dir,
                                  std::string("ls-files --stage -v") + (stat ? " --debug" : "")) +
               "\n" + sandbox.git_output(dir, "ls-files --resolve-undo") + "\n" +
               Sandbox::read_file(dir / ".git/index").substr(4, 4);
    }

    // How change_and_write writes the index: with libgit2's own write; under the lock; or under
    // the lock, changed as the repository's stand-in index and put in place.
    enum class Write { Libgit2, Held, StandIn };

    // Reads the index of `dir` with libgit2, changes it in memory and writes it as `how` says.
    int change_and_write(const fs::path& dir, const std::function<void(git_index*)>& change,
                         Write how) {
        const Repository repository = *repo::open(dir);
        const fs::path file = dir / ".git/index";
        if (how == Write::StandIn) {
            int code = held_index::take(file);
            IndexPtr stand_in;
            if (code == 0) code = held_index::stand_in(stand_in, file);
            if (code == 0) code = git_repository_set_index(repository.get(), stand_in.get());
            if (code < 0) return code;
            change(stand_in.get());
            code = held_index::put_in_place(stand_in.get(), file);
            git_repository_set_index(repository.get(), nullptr);
            return code < 0 ? code : held_index::let_go(file);
        }
        git_index* raw = nullptr;
        EXPECT_EQ(git_repository_index(&raw, repository.get()), 0);
        const IndexPtr index(raw);
        change(index.get());
        if (how == Write::Libgit2) return git_index_write(index.get());
        int code = held_index::take(file);
        if (code == 0) code = held_index::write(index.get(), file);
        if (code == 0) code = held_index::let_go(file);
        return code;
    }

    Sandbox sandbox;
    fs::path app;
};

// A conflict on one.txt, and two.txt resolved: stages and a resolve-undo entry in the index.
void merge_with_conflicts(Sandbox& s, const fs::path& app) {
    for (const char* side : {"base", "side", "main"}) {
        if (std::string(side) == "side") s.git(app, "checkout -q -B side");
        if (std::string(side) == "main") s.git(app, "checkout -q main");
        for (const char* file : {"one.txt", "two.txt"}) {
            s.commit_file(app, file, std::string(side) + "\n", std::string(side) + " " + file);
        }
    }
    s.git(app, "merge -q side", true);
    Sandbox::write_file(app / "two.txt", "both\n");
    s.git(app, "add two.txt");
}

TEST_F(HeldIndexTest, GitReadsBackWhatLibgit2WouldWriteForTheIndexInMemory) {
    using Arrange = std::function<void(Sandbox&, const fs::path&)>;
    using Change = std::function<void(git_index*)>;
    const Change nothing = [](git_index*) {};
    const struct {
        const char* name;
        Arrange arrange;
        Change change;
        bool changes = true;
    } cases[] = {
        {"unchanged", [](Sandbox&, const fs::path&) {}, nothing, false},
        {"skip-worktree, assume-unchanged, version 4",
         [](Sandbox& s, const fs::path& app) {
             s.git(app, "update-index --skip-worktree d1/f.txt");
             s.git(app, "update-index --assume-unchanged README.md");
             s.git(app, "update-index --index-version 4");
         },
         nothing, false},
        {"a conflict and a resolved one", merge_with_conflicts, nothing, false},
        {"an entry changed, one removed, one added",
         [](Sandbox&, const fs::path& app) {
             Sandbox::write_file(app / "d1/f.txt", "changed\n");
             Sandbox::write_file(app / "d3/new.txt", "new\n");
         },
         [](git_index* index) {
             EXPECT_EQ(git_index_add_bypath(index, "d1/f.txt"), 0);
             EXPECT_EQ(git_index_add_bypath(index, "d3/new.txt"), 0);
             EXPECT_EQ(git_index_remove_bypath(index, "gone.txt"), 0);
         }},
        {"a conflict settled in memory", merge_with_conflicts,
         [](git_index* index) {
             git_index_entry entry = *git_index_get_bypath(index, "one.txt", 2);
             entry.flags &= ~GIT_INDEX_ENTRY_STAGEMASK;
             entry.path = "one.txt";
             EXPECT_EQ(git_index_conflict_remove(index, "one.txt"), 0);
             EXPECT_EQ(git_index_add(index, &entry), 0);
         }},
    };
    for (const auto& c : cases) {
        for (const Write how : {Write::Held, Write::StandIn}) {
            SCOPED_TRACE(std::string(c.name) + (how == Write::Held ? ", held" : ", stand-in"));
            sandbox.git(app, "reset -q --hard");
            sandbox.git(app, "clean -q -f -d");
            c.arrange(sandbox, app);
            settle_times();
            const fs::path twin = sandbox / "twin";
            fs::remove_all(twin);
            fs::copy(app, twin, fs::copy_options::recursive);
            const std::string before = as_git_reads_it(app, true);
            ASSERT_EQ(change_and_write(app, c.change, how), 0) << git_error_last()->message;
            ASSERT_EQ(change_and_write(twin, c.change, Write::Libgit2), 0)
                << git_error_last()->message;
            EXPECT_EQ(as_git_reads_it(app, false), as_git_reads_it(twin, false));
            if (!c.changes) {
                EXPECT_EQ(as_git_reads_it(app, true), before);
            }
            for (const char* left : {"index.lock", "tarvic-index", "tarvic-index.lock"}) {
                EXPECT_FALSE(fs::exists(app / ".git" / left)) << left;
            }
        }
    }
}

TEST_F(HeldIndexTest, TheFoldersWhereNothingChangedKeepTheirCachedTrees) {
    sandbox.git(app, "read-tree HEAD");
    const auto cached = [&](const std::string& folder, const std::string& counts) {
        return Sandbox::read_file(app / ".git/index").find(folder + '\0' + counts + "\n") !=
               std::string::npos;
    };
    ASSERT_TRUE(cached("d1", "1 0") && cached("d2", "2 0"));
    write("d1/f.txt", "changed\n");
    ASSERT_EQ(
        change_and_write(
            app, [](git_index* index) { git_index_add_bypath(index, "d1/f.txt"); }, Write::Held),
        0);
    EXPECT_TRUE(cached("d1", "-1 0"));
    EXPECT_TRUE(cached("d2", "2 0"));
}

// An entry whose file's time is not older than the index may hide a change made in the same tick
// of the clock: it is written with a size of 0, to be looked at again; the others keep theirs.
TEST_F(HeldIndexTest, AnEntryNoOlderThanTheIndexIsWrittenToBeLookedAtAgain) {
    settle_times();
    fs::last_write_time(app / "d2/g.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
    sandbox.git(app, "update-index -q --really-refresh");
    const auto size = [&](const std::string& file) {
        const std::string debug = sandbox.git_output(app, "ls-files --debug " + file);
        return debug.substr(debug.find("size: ") + 6, 1);
    };
    ASSERT_EQ(size("d2/g.txt"), "9");
    ASSERT_EQ(change_and_write(
                  app, [](git_index*) {}, Write::Held),
              0);
    EXPECT_EQ(size("d2/g.txt"), "0");
    EXPECT_EQ(size("d2/f.txt"), "9");
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "");
}

TEST_F(HeldIndexTest, TheIndexKeepsItsPermissionBits) {
    // libgit2 alone writes with the umask's bits: 0644 here.
    const struct Umask {
        mode_t before = ::umask(022);
        ~Umask() { ::umask(before); }
    } umask;
    const auto mode = [&] {
        return fs::status(app / ".git/index").permissions() & fs::perms::mask;
    };
    // Under core.sharedRepository=group git gives the index the group's write; a user may have
    // taken any bits from it.
    sandbox.git(app, "config core.sharedRepository group");
    write("README.md", "shared\n");
    sandbox.git(app, "add README.md");
    ASSERT_EQ(mode(), fs::perms(0664));
    for (const Write how : {Write::Held, Write::StandIn}) {
        for (const auto bits : {fs::perms(0664), fs::perms(0600), fs::perms(0640)}) {
            fs::permissions(app / ".git/index", bits);
            ASSERT_EQ(change_and_write(
                          app, [](git_index*) {}, how),
                      0);
            EXPECT_EQ(mode(), bits) << static_cast<int>(bits);
        }
    }
    EXPECT_EQ(change_and_write(
                  app, [](git_index*) {}, Write::Libgit2),
              0);
    EXPECT_EQ(mode(), fs::perms(0644));
}

TEST_F(HeldIndexTest, GitIsRefusedWhileTheLockIsHeldAndALockFoundIsNotTaken) {
    const fs::path file = app / ".git/index";
    ASSERT_EQ(held_index::take(file), 0);
    write("README.md", "changed\n");
    sandbox.git(app, "commit -q -a -m held", true);
    EXPECT_EQ(sandbox.git_output(app, "log --format=%s -1"), "first");
    // Taken again, by anyone: refused, named as libgit2 names a lock it finds.
    EXPECT_EQ(held_index::take(file), GIT_ELOCKED);
    EXPECT_EQ(std::string(git_error_last()->message),
              "failed to lock file '" + file.string() + ".lock' for writing");
    // What a write cut off left beside the index does not stop the next one.
    write(".git/tarvic-index.lock", "");
    write(".git/tarvic-index", "half");
    EXPECT_EQ(change_and_write(
                  app, [](git_index*) {}, Write::Libgit2),
              GIT_ELOCKED);
    const Repository repository = *repo::open(app);
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, repository.get()), 0);
    const IndexPtr index(raw);
    EXPECT_EQ(held_index::write(index.get(), file), 0);
    EXPECT_FALSE(fs::exists(app / ".git/tarvic-index"));
    EXPECT_EQ(held_index::let_go(file), 0);
    EXPECT_EQ(held_index::let_go(file), 0);
    sandbox.git(app, "commit -q -a -m free");
    EXPECT_EQ(sandbox.git_output(app, "log --format=%s -1"), "free");
}

}  // namespace
}  // namespace tarvic::git
