// Adding a worktree all or nothing on real repositories: git's layout and a whole checkout, a
// failure that takes away what the add made, an unfinished worktree given back whole with the
// files changed in it kept and named (only the file its record names as half-written is written
// again), the index's lock the cut-off add left cleared and any other lock named, an add under
// way in another process refused at once, and the refusal of commands that would commit from an
// unfinished worktree.
#include "git/workflow/worktree_add.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "git/objects/damage_watch.h"
#include "git/recovery/add_record.h"
#include "git/recovery/checkout_journal.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "git/workflow/worktree.h"
#include "git/workflow/worktree_add_fixture.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::ADDED_BRANCH;
using testing::ADDED_ID;
using testing::Sandbox;
using testing::WorktreeAddTest;

TEST_F(WorktreeAddTest, TheEntryIsGitsOwnAndTheCheckoutWhole) {
    ASSERT_TRUE(add().ok());
    const fs::path real_entry = fs::canonical(entry);
    EXPECT_EQ(Sandbox::read_file(entry / "gitdir"), folder.string() + "/.git\n");
    EXPECT_EQ(Sandbox::read_file(entry / "commondir"), "../..\n");
    EXPECT_EQ(Sandbox::read_file(entry / "HEAD"),
              std::string("ref: refs/heads/") + ADDED_BRANCH + "\n");
    EXPECT_EQ(Sandbox::read_file(folder / ".git"), "gitdir: " + real_entry.string() + "\n");
    EXPECT_FALSE(fs::exists(entry / "locked"));

    EXPECT_EQ(Sandbox::read_file(folder / "src" / "deep" / "c.txt"), "src/deep/c.txt on main\n");
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
    EXPECT_EQ(sandbox.git_output(root, "worktree list --porcelain"),
              "worktree " + root.string() + "\nHEAD " + sandbox.rev(root, "main") +
                  "\nbranch refs/heads/main\n\nworktree " + folder.string() + "\nHEAD " +
                  sandbox.rev(root, "main") + "\nbranch refs/heads/" + ADDED_BRANCH + "\n");
    // The index keeps what the checkout learned of each file it wrote.
    EXPECT_EQ(sandbox.git_output(folder, "ls-files --debug").find("mtime: 0:0"), std::string::npos);
    EXPECT_EQ(*find(), std::optional<fs::path>(folder / ""));
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID), std::nullopt);
}

TEST_F(WorktreeAddTest, AFailureTakesAwayWhatTheAddMade) {
    const fs::path damaged = blob_file("src/deep/c.txt");
    fs::permissions(damaged, fs::perms::owner_write, fs::perm_options::add);
    fs::resize_file(damaged, fs::file_size(damaged) / 2);
    const std::string blob = sandbox.rev(root, "main:src/deep/c.txt");
    // A folder the add makes, and one that was there (empty) before it.
    for (const std::string id : {"TRV-made01", "TRV-there2"}) {
        SCOPED_TRACE(id);
        const bool was_there = id == "TRV-there2";
        if (was_there) fs::create_directories(folder_of(id));
        const DamageWatch watch;
        ASSERT_FALSE(add(id).ok());
        // The object lies in the code root's repository; the worktree's folder does not stay.
        EXPECT_EQ(watch.text(), "Cannot read the repository at " + root.string() + ": object " +
                                    blob + " is damaged (its stream ends early)");
        EXPECT_EQ(fs::exists(folder_of(id)), was_there);
        if (was_there) {
            EXPECT_TRUE(fs::is_empty(folder_of(id)));
        }
        EXPECT_FALSE(fs::exists(entry_of(id)));
        EXPECT_EQ(sandbox.git_output(root, "worktree list --porcelain").find(id),
                  std::string::npos);
    }
}

TEST_F(WorktreeAddTest, OnlyAnAbsentOrEmptyFolderIsTaken) {
    Sandbox::write_file(folder / "mine.txt", "mine\n");
    auto added = add();
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), GitRemoteError::unknown("Failed to create worktree: worktree "
                                                     "directory '" +
                                                     folder.string() + "' already exists"));
    EXPECT_EQ(Sandbox::read_file(folder / "mine.txt"), "mine\n");
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(WorktreeAddTest, AnUnfinishedWorktreeIsGivenBackWholeKeepingItsChangedFiles) {
    make_unfinished();
    Sandbox::write_file(folder / "a.txt", "changed in the unfinished worktree\n");
    Sandbox::write_file(folder / "new.txt", "made there\n");
    // git itself takes it for a worktree; nothing here does.
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID),
              worktree::never_finished_text(ADDED_ID));
    EXPECT_EQ(*find(), std::nullopt);
    ASSERT_TRUE(fs::exists(entry));

    auto added = add();
    ASSERT_TRUE(added.ok()) << added.error().debug_form();
    EXPECT_EQ(*added, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(Sandbox::read_file(folder / "z.txt"), "z.txt on main\n");
    EXPECT_EQ(Sandbox::read_file(folder / "src" / "deep" / "c.txt"), "src/deep/c.txt on main\n");
    EXPECT_EQ(Sandbox::read_file(folder / "a.txt"), "changed in the unfinished worktree\n");
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), " M a.txt\n?? new.txt");
    EXPECT_FALSE(fs::exists(entry / "locked"));
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID), std::nullopt);
    EXPECT_EQ(*find(), std::optional<fs::path>(folder / ""));
}

TEST_F(WorktreeAddTest, AnAddCutOffBeforeItWroteItsReasonIsUnfinishedToo) {
    // Nothing but the lock, still empty: the folder was not made yet.
    fs::create_directories(entry);
    Sandbox::write_file(entry / "locked", "");
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID),
              worktree::never_finished_text(ADDED_ID));
    EXPECT_EQ(*find(), std::nullopt);
    ASSERT_TRUE(add().ok());
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
    EXPECT_FALSE(fs::exists(entry / "locked"));
}

TEST_F(WorktreeAddTest, OnlyTheFileTheRecordNamesHalfWrittenIsWrittenAgain) {
    // The cut-off checkout was writing src/b.txt; a.txt was written before it, c.txt and z.txt
    // not yet. Any file other than src/b.txt holding something else is someone's, also when it
    // is empty or a beginning of the version; src/b.txt is the add's own while it is a proper
    // beginning of its version.
    const std::string whole =
        "a.txt: a.txt on main\nsrc/b.txt: src/b.txt on main\n"
        "src/deep/c.txt: src/deep/c.txt on main\nz.txt: z.txt on main\n";
    const struct {
        const char* name;
        const char* b_held;
        std::vector<std::pair<std::string, std::string>> written;
        std::vector<std::string> kept;
        std::string after;
        // Files made executable since.
        std::vector<std::string> executable = {};
    } cases[] = {
        {"cut at the first byte, then a file written where the checkout had not been",
         "",
         {{"z.txt", "mine\n"}},
         {"z.txt"},
         "a.txt: a.txt on main\nsrc/b.txt: src/b.txt on main\n"
         "src/deep/c.txt: src/deep/c.txt on main\nz.txt: mine\n"},
        {"cut midway", "src/b.t", {}, {}, whole},
        {"written whole", "src/b.txt on main\n", {}, {}, whole},
        {"rewritten",
         "changed\n",
         {},
         {"src/b.txt"},
         "a.txt: a.txt on main\nsrc/b.txt: changed\n"
         "src/deep/c.txt: src/deep/c.txt on main\nz.txt: z.txt on main\n"},
        {"the version and more",
         "src/b.txt on main, and more\n",
         {},
         {"src/b.txt"},
         "a.txt: a.txt on main\nsrc/b.txt: src/b.txt on main, and more\n"
         "src/deep/c.txt: src/deep/c.txt on main\nz.txt: z.txt on main\n"},
        {"a file written before shortened, one not reached emptied",
         "",
         {{"a.txt", "a.t"}, {"src/deep/c.txt", ""}},
         {"a.txt", "src/deep/c.txt"},
         "a.txt: a.tsrc/b.txt: src/b.txt on main\nsrc/deep/c.txt: z.txt: z.txt on main\n"},
        {"a file written before made executable", "", {}, {"a.txt"}, whole, {"a.txt"}},
    };
    for (const auto& [name, b_held, written, kept, after, executable] : cases) {
        SCOPED_TRACE(name);
        cut_off_at("src/b.txt", b_held);
        for (const auto& [path, content] : written) Sandbox::write_file(folder / path, content);
        for (const std::string& path : executable) {
            fs::permissions(folder / path, fs::perms::owner_exec, fs::perm_options::add);
        }
        auto added = add();
        ASSERT_TRUE(added.ok()) << added.error().debug_form();
        EXPECT_EQ(*added, kept);
        EXPECT_EQ(contents(), after);
        std::string status;
        for (const std::string& path : kept) status += " M " + path + "\n";
        if (!status.empty()) status.pop_back();
        EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), status);
        EXPECT_FALSE(fs::exists(add_record::path_in(entry)));
        sandbox.git(root, "worktree remove --force " + folder.string());
    }
}

TEST_F(WorktreeAddTest, AStartCutOffWhileFinishingIsFinishedByTheNext) {
    // The first add was cut off writing src/b.txt; the user then wrote z.txt; the start finishing
    // it wrote src/b.txt again and was cut off writing src/deep/c.txt.
    const std::string first = cut_off_at("src/b.txt", "");
    Sandbox::write_file(folder / "z.txt", "mine\n");
    const auto blob = [&](const std::string& path) {
        return *ObjectId::from_hex(sandbox.rev(root, "main:" + path));
    };
    Sandbox::write_file(folder / "src" / "b.txt", "src/b.txt on main\n");
    Sandbox::write_file(folder / "src" / "deep" / "c.txt", "");
    Sandbox::write_file(
        add_record::path_in(entry),
        first + "checkout\n" + checkout_journal::write_line(blob("src/b.txt"), "src/b.txt") +
            checkout_journal::write_line(blob("src/deep/c.txt"), "src/deep/c.txt") + "done\n");
    auto added = add();
    ASSERT_TRUE(added.ok()) << added.error().debug_form();
    EXPECT_EQ(*added, std::vector<std::string>{"z.txt"});
    EXPECT_EQ(contents(),
              "a.txt: a.txt on main\nsrc/b.txt: src/b.txt on main\n"
              "src/deep/c.txt: src/deep/c.txt on main\nz.txt: mine\n");
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), " M z.txt");
}

TEST_F(WorktreeAddTest, AFileShortenedAfterTheIndexWasWrittenIsKept) {
    // Cut off after the index was written, before "locked" went: every file is there.
    sandbox.git(root, std::string("worktree add -q --lock --reason initializing ") +
                          folder.string() + " " + ADDED_BRANCH);
    Sandbox::write_file(folder / "z.txt", "z.t");
    auto added = add();
    ASSERT_TRUE(added.ok()) << added.error().debug_form();
    EXPECT_EQ(*added, std::vector<std::string>{"z.txt"});
    EXPECT_EQ(Sandbox::read_file(folder / "z.txt"), "z.t");
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), " M z.txt");
}

TEST_F(WorktreeAddTest, AHalfWrittenFileIsComparedAsTheCheckoutWritesIt) {
    sandbox.commit_file(root, "lines.txt", "one\ntwo\nthree\n", "lines");
    sandbox.git(root, std::string("branch -f ") + ADDED_BRANCH + " main");
    sandbox.git(root, "config core.autocrlf true");
    // The checkout writes "one\r\ntwo\r\nthree\r\n": a beginning of the blob's own bytes is not
    // one of what was being written. A whole file with LF ends holds its version all the same:
    // git stores it as that version's blob.
    const struct {
        const char* held;
        std::vector<std::string> kept;
        const char* after;
        const char* a_held = nullptr;
    } cases[] = {
        {"one\r\ntwo\r\nth", {}, "one\r\ntwo\r\nthree\r\n"},
        {"one\ntwo\nth", {"lines.txt"}, "one\ntwo\nth"},
        {"", {}, "one\r\ntwo\r\nthree\r\n", "a.txt on main\n"},
        {"", {"a.txt"}, "one\r\ntwo\r\nthree\r\n", "a.txt on main, mine\n"},
    };
    for (const auto& [held, kept, after, a_held] : cases) {
        SCOPED_TRACE(held);
        cut_off_at("lines.txt", held);
        if (a_held != nullptr) Sandbox::write_file(folder / "a.txt", a_held);
        auto added = add();
        ASSERT_TRUE(added.ok()) << added.error().debug_form();
        EXPECT_EQ(*added, kept);
        EXPECT_EQ(Sandbox::read_file(folder / "lines.txt"), after);
        EXPECT_EQ(Sandbox::read_file(folder / "z.txt"), "z.txt on main\r\n");
        EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"),
                  kept.empty() ? "" : " M " + kept.front());
        sandbox.git(root, "worktree remove --force " + folder.string());
    }
}

TEST_F(WorktreeAddTest, OnlyTheIndexsLockTheRecordProvesTheAddsOwnIsRemoved) {
    // The add holds the index's lock through its checkout, recorded with the identity it had
    // once made: that one is the cut-off add's, removed by the start that finishes it. Any other
    // may be a running git's (git commands may run in the unfinished folder): the index's lock
    // with no identity recorded (the add cut off as it made it, or a record of an earlier build),
    // or one made anew since, and HEAD's, which an add never takes. It is named and left.
    const auto took = [](const std::string& file, const fs::path& lock, std::int64_t shift) {
        auto identity = *lock_files::identity_of(lock);
        identity.seconds += shift;
        return lock_files::lock_line(file) + "\n" + lock_files::took_line(file, identity) + "\n";
    };
    const struct {
        const char* lock;
        std::function<std::string(const fs::path&)> record_end;
        bool removed;
    } cases[] = {
        {"index.lock", [](const fs::path&) { return ""; }, false},
        {"index.lock", [](const fs::path&) { return "lock index.lock\n"; }, false},
        {"index.lock", [](const fs::path&) { return "lock index\n"; }, false},
        {"index.lock", [](const fs::path&) { return "lock index\nunlock index\n"; }, false},
        {"index.lock", [&](const fs::path& lock) { return took("index", lock, 0); }, true},
        {"index.lock", [&](const fs::path& lock) { return took("index", lock, -1); }, false},
        {"HEAD.lock", [&](const fs::path& lock) { return took("HEAD", lock, 0); }, false},
    };
    for (const auto& c : cases) {
        const std::string record = cut_off_at("src/b.txt", "");
        Sandbox::write_file(entry / c.lock, "held");
        const std::string record_end = c.record_end(entry / c.lock);
        SCOPED_TRACE(std::string(c.lock) + " after " + record_end);
        Sandbox::write_file(add_record::path_in(entry), record + record_end);
        if (c.removed) {
            ASSERT_TRUE(add().ok());
        } else {
            auto added = add();
            ASSERT_FALSE(added.ok());
            EXPECT_EQ(added.error(),
                      GitRemoteError::unknown(lock_files::held_text(entry / c.lock, folder)));
            EXPECT_EQ(Sandbox::read_file(entry / c.lock), "held");
            EXPECT_EQ(Sandbox::read_file(folder / "src" / "b.txt"), "");
            EXPECT_FALSE(fs::exists(folder / "z.txt"));
            EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID),
                      worktree::never_finished_text(ADDED_ID));
            fs::remove(entry / c.lock);
            ASSERT_TRUE(add().ok());
        }
        EXPECT_FALSE(fs::exists(entry / c.lock));
        EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
        sandbox.git(root, "worktree remove --force " + folder.string());
    }
}

// The start finishing a cut-off add takes the index's lock the add left over where it stands:
// removed and made again, it would leave a moment where git could commit the half-made worktree.
// Failing before the index is written, it leaves that same lock, still named by the record, and
// the next start takes it over in turn.
TEST_F(WorktreeAddTest, TheIndexsLockIsTakenOverWhereItStands) {
    const std::string record = cut_off_at("src/b.txt", "");
    const fs::path lock = entry / "index.lock";
    Sandbox::write_file(lock, "");
    const auto identity = lock_files::identity_of(lock);
    const std::string took =
        lock_files::lock_line("index") + "\n" + lock_files::took_line("index", *identity) + "\n";
    Sandbox::write_file(add_record::path_in(entry), record + took);
    // A blob the checkout has still to write is damaged: the start fails.
    const fs::path damaged = blob_file("src/deep/c.txt");
    const std::string whole = Sandbox::read_file(damaged);
    fs::permissions(damaged, fs::perms::owner_write, fs::perm_options::add);
    fs::resize_file(damaged, fs::file_size(damaged) / 2);
    {
        const DamageWatch watch;
        ASSERT_FALSE(add().ok());
    }
    EXPECT_EQ(lock_files::identity_of(lock), identity);
    const auto held = lock_files::held_in(Sandbox::read_file(add_record::path_in(entry)));
    ASSERT_EQ(held.size(), 1U);
    EXPECT_EQ(held[0].identity, identity);
    sandbox.git(folder, "commit -q -a -m user", true);
    EXPECT_EQ(sandbox.rev(root, ADDED_BRANCH), sandbox.rev(root, "main"));
    Sandbox::write_file(damaged, whole);
    ASSERT_TRUE(add().ok());
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
}

// The add takes the index's lock before the entry names the branch. Cut off in between, the entry
// holds its lock and its record and no worktree is there for git yet; the start that finishes it
// takes the lock over where it stands, writes the entry, checks out, and lets the lock go. So it
// does when the add was cut off after making the lock and before recording its identity: no git
// command could have made it there.
TEST_F(WorktreeAddTest, AnAddCutOffBeforeTheEntryNamedTheBranchIsFinished) {
    for (const bool identity_recorded : {true, false}) {
        SCOPED_TRACE(identity_recorded);
        fs::create_directories(entry);
        fs::create_directories(folder);
        Sandbox::write_file(entry / "locked", "initializing\n");
        const fs::path lock = entry / "index.lock";
        Sandbox::write_file(lock, "");
        const auto identity = lock_files::identity_of(lock);
        Sandbox::write_file(
            add_record::path_in(entry),
            lock_files::lock_line("index") + "\n" +
                (identity_recorded ? lock_files::took_line("index", *identity) + "\n"
                                   : std::string()));
        EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID),
                  worktree::never_finished_text(ADDED_ID));
        auto added = add();
        ASSERT_TRUE(added.ok()) << added.error().debug_form();
        EXPECT_EQ(*added, std::vector<std::string>{});
        EXPECT_EQ(Sandbox::read_file(entry / "HEAD"),
                  std::string("ref: refs/heads/") + ADDED_BRANCH + "\n");
        EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
        for (const char* left : {"index.lock", "locked", "tarvic-add"}) {
            EXPECT_FALSE(fs::exists(entry / left)) << left;
        }
        sandbox.git(root, "worktree remove --force " + folder.string());
    }
}

TEST_F(WorktreeAddTest, AnAddUnderWayIsRefusedAtOnce) {
    make_unfinished();
    // The maker: another open file description holding the lock, as another process would.
    auto maker = platform::open_fd(entry / "locked", O_RDONLY);
    ASSERT_TRUE(maker.ok());
    ASSERT_EQ(::flock(maker->get(), LOCK_EX | LOCK_NB), 0);
    const auto under_way = GitRemoteError::unknown(worktree::under_way_text(ADDED_ID));
    EXPECT_EQ(worktree::under_way_text(ADDED_ID),
              "start-working of TRV-abc123 is under way in another process; try again when it "
              "ends.");
    EXPECT_EQ(find().error(), under_way);
    EXPECT_EQ(add().error(), under_way);
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID),
              "The worktree of TRV-abc123 was never finished; run `tarvic artifact start-working "
              "TRV-abc123` again. Nothing was changed.");
    EXPECT_FALSE(fs::exists(folder / "z.txt"));
    ASSERT_TRUE(fs::exists(entry / "locked"));

    maker->reset();
    ASSERT_TRUE(add().ok());
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
}

TEST_F(WorktreeAddTest, AnUnfinishedEntryWhoseFolderIsGoneIsPruned) {
    make_unfinished();
    fs::remove_all(folder);
    auto found = find();
    ASSERT_TRUE(found.ok()) << found.error().debug_form();
    EXPECT_EQ(*found, std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_TRUE(add().ok());
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
}

TEST_F(WorktreeAddTest, OnlyGitsInitializingLockMarksAnAdd) {
    // A worktree its user locked, with a reason or none, is a worktree like any other.
    for (const auto& [id, lock] :
         {std::pair{"TRV-lock01", "worktree lock"},
          std::pair{"TRV-lock02", "worktree lock --reason 'on a stick'"}}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(add(id).ok());
        sandbox.git(root, std::string(lock) + " " + folder_of(id).string());
        auto found = worktree::find_existing_worktree(*repo::open(root), id);
        EXPECT_EQ(*found, std::optional<fs::path>(folder_of(id) / ""));
        EXPECT_EQ(worktree::unfinished_refusal(root, id), std::nullopt);
    }
}

}  // namespace
}  // namespace tarvic::git
