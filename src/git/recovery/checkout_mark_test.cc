// The mark of a checkout under way and what finishing a cut-off one does, on a real repository
// whose working tree is left half-way between two commits as a killed checkout leaves it.
#include "git/recovery/checkout_mark.h"

#include <fcntl.h>
#include <git2.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <functional>
#include <memory>
#include <optional>

#include "git/recovery/checkout_journal.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

namespace mark = checkout_mark;

class CheckoutMarkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = sandbox.make_empty_repository("app");
        write("keep.txt", "k\n");
        write("changed.txt", "a\n");
        write("removed.txt", "r\n");
        write("user.txt", "u-a\n");
        sandbox.git(app, "add -A");
        sandbox.git(app, "commit -q -m A");
        sandbox.git(app, "checkout -q -b next");
        write("changed.txt", "b\n");
        write("added/new.txt", "n\n");
        write("user.txt", "u-b\n");
        sandbox.git(app, "rm -q removed.txt");
        sandbox.git(app, "add -A");
        sandbox.git(app, "commit -q -m B");
        sandbox.git(app, "checkout -q main");
        a = *ObjectId::from_hex(sandbox.git_output(app, "rev-parse main"));
        b = *ObjectId::from_hex(sandbox.git_output(app, "rev-parse next"));
    }

    void write(const std::string& file, const std::string& text) {
        Sandbox::write_file(app / file, text);
    }

    // The working tree as a checkout from A to B leaves it when killed half-way: one file
    // written, one new file made but not yet written, one deletion still to do; and a file
    // someone changed since.
    void leave_half_way() {
        write("changed.txt", "b\n");
        write("added/new.txt", "");
        write("user.txt", "mine\n");
    }

    // The journal of the checkout from A to B that leave_half_way() shows cut off: changed.txt
    // written, added/new.txt being written.
    std::string half_way_journal() {
        return "checkout\n" +
               checkout_journal::write_line(blob("next:changed.txt"), "changed.txt") +
               checkout_journal::write_line(blob("next:added/new.txt"), "added/new.txt") +
               checkout_journal::write_line(blob("next:user.txt"), "user.txt") + "done\n";
    }

    ObjectId blob(const std::string& revision) {
        return *ObjectId::from_hex(sandbox.git_output(app, "rev-parse " + revision));
    }

    // Takes the mark over and finishes it, as the command cut off does when run again.
    Result<mark::Finished, GitError> finish(const Repository& repository) {
        auto met = mark::MarkedCheckout::take_over(repository);
        if (!met.ok()) return err(GitError{-1, 0, met.error()});
        if (!met->taken) return err(GitError{-1, 0, "no mark taken over"});
        return met->taken->finish();
    }

    // The mark as begin() writes it: its journal opens with the line that says it was made.
    static mark::Mark begun(mark::Mark mark) {
        mark.journal.insert(0, "begin\n");
        return mark;
    }

    // What `git status` says, one line per path.
    std::string status() { return sandbox.git_output(app, "status --porcelain"); }

    Sandbox sandbox;
    std::filesystem::path app;
    ObjectId a;
    ObjectId b;
};

TEST_F(CheckoutMarkTest, TheTextReadsBackAndAnythingElseIsRefused) {
    const mark::Mark written{{"sync", "DEMO-a b"}, mark::Kind::Advance, a, b,
                             "refs/heads/main",    "refs/heads/main",   {}};
    const std::string text = mark::to_text(written);
    EXPECT_EQ(text, "command sync\nartifact DEMO-a b\nkind advance\nfrom " + a.hex() + "\nto " +
                        b.hex() + "\nfrom-head refs/heads/main\nhead refs/heads/main\n");
    auto read = mark::from_text(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, written);
    // What the command recorded follows, its last line maybe cut short.
    mark::Mark recorded = written;
    recorded.journal = "lock index\ncheckout\n" + checkout_journal::write_line(b, "a%b") + "do";
    EXPECT_EQ(mark::to_text(recorded), text + recorded.journal);
    auto journal = mark::from_text(mark::to_text(recorded));
    ASSERT_TRUE(journal.ok()) << journal.error();
    EXPECT_EQ(*journal, recorded);

    const std::string tail = "from " + a.hex() + "\nto " + b.hex() + "\nfrom-head x\nhead y\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"command sync\nartifact X\n" + tail, "no kind line"},
        {"command sync\nartifact X\nkind jump\n" + tail, "unknown kind \"jump\""},
        {"command sync\ncommand sync\n", "unexpected line \"command sync\""},
        {"colour red\n", "unexpected line \"colour red\""},
        {"command \n", "unexpected line \"command \""},
        {"command sync", "the last line is unfinished"},
        {"command sync\nartifact X\nkind rebase\nfrom 12\nto " + b.hex() +
             "\nfrom-head x\nhead y\n",
         "a commit id is not one"},
    };
    for (const auto& c : cases) {
        auto refused = mark::from_text(c.text);
        ASSERT_FALSE(refused.ok()) << c.text;
        EXPECT_EQ(refused.error(), c.error) << c.text;
    }
}

TEST_F(CheckoutMarkTest, FinishingCarriesTheCheckoutThroughOrTakesARebaseStartBack) {
    struct Case {
        const char* name;
        mark::Kind kind;
        std::string from_head;
        std::string head;
        // HEAD names this branch at the end, which stands on this commit.
        std::string head_after;
        const ObjectId* tip_after;
    };
    const Case cases[] = {
        {"switch", mark::Kind::Switch, "refs/heads/main", "refs/heads/next", "next", &b},
        {"advance", mark::Kind::Advance, "refs/heads/main", "refs/heads/main", "main", &b},
        {"rebase", mark::Kind::Rebase, "refs/heads/main", "refs/heads/main", "main", &a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.git(app, "checkout -q -f main");
        sandbox.git(app, "reset -q --hard " + a.hex());
        sandbox.git(app, "clean -q -fd");
        leave_half_way();
        if (c.kind == mark::Kind::Rebase) {
            // A rebase start cut off after it wrote its state and detached HEAD.
            write(".git/rebase-merge/head-name", "refs/heads/main\n");
            write(".git/HEAD", b.hex() + "\n");
        }
        const Repository repository = *repo::open(app);
        const mark::Mark cut_off{{"sync", "DEMO-a"}, c.kind, a, b, c.from_head, c.head,
                                 half_way_journal()};
        ASSERT_TRUE(mark::MarkedCheckout::begin(repository, cut_off).ok());
        auto found = mark::read(repository);
        ASSERT_TRUE(found.ok() && *found) << (found.ok() ? "none" : found.error());
        EXPECT_EQ(**found, begun(cut_off));

        auto finished = finish(repository);
        ASSERT_TRUE(finished.ok()) << finished.error().text();
        EXPECT_EQ(finished->kept, std::vector<std::string>{"user.txt"});
        EXPECT_EQ(finished->workdir, app);
        EXPECT_EQ(sandbox.git_output(app, "symbolic-ref HEAD"), "refs/heads/" + c.head_after);
        EXPECT_EQ(sandbox.git_output(app, "rev-parse HEAD"), c.tip_after->hex());
        EXPECT_EQ(status(), " M user.txt");
        EXPECT_FALSE(std::filesystem::exists(app / ".git" / "rebase-merge"));
        EXPECT_FALSE(std::filesystem::exists(mark::mark_path(repository)));
    }
}

TEST_F(CheckoutMarkTest, TheRefusalNamesTheCommandToRunAgain) {
    EXPECT_EQ(mark::refusal_text(app / "", {"stop-working", "DEMO-x1"}),
              "A tarvic command was cut off while it changed the files of " + app.string() +
                  "; run `tarvic artifact stop-working DEMO-x1` again to finish it. Nothing was "
                  "changed.");
    const Repository repository = *repo::open(app);
    auto none = mark::read(repository);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
    write(".git/tarvic-checkout", "command sync\n");
    auto garbled = mark::read(repository);
    ASSERT_FALSE(garbled.ok());
    EXPECT_EQ(garbled.error(),
              "Cannot read " + (app / ".git" / "tarvic-checkout").string() + ": no artifact line");
}

TEST_F(CheckoutMarkTest, TheMarkIsHeldWhileItsCommandRuns) {
    const Repository repository = *repo::open(app);
    const mark::Mark sync{{"sync", "DEMO-a"}, mark::Kind::Advance, a, b,
                          "refs/heads/main",  "refs/heads/main",   {}};
    {
        auto first = mark::MarkedCheckout::begin(repository, sync);
        ASSERT_TRUE(first.ok()) << first.error().text();
        auto found = mark::find(repository);
        ASSERT_TRUE(found.ok() && *found);
        EXPECT_TRUE((*found)->under_way);
        // Another command of the artifact neither marks the checkout again nor takes it over.
        mark::Mark other = sync;
        other.owner.command = "stop-working";
        auto second = mark::MarkedCheckout::begin(repository, other);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().text(),
                  "sync of DEMO-a is under way in another process; try again when it ends.");
        auto met = mark::MarkedCheckout::take_over(repository);
        ASSERT_TRUE(met.ok());
        EXPECT_FALSE(met->taken);
        ASSERT_TRUE(met->running);
        EXPECT_EQ(*met->running, begun(sync));
    }
    // Its command gone without removing it: cut off, and taken over by the next.
    auto found = mark::find(repository);
    ASSERT_TRUE(found.ok() && *found);
    EXPECT_FALSE((*found)->under_way);
    auto met = mark::MarkedCheckout::take_over(repository);
    ASSERT_TRUE(met.ok() && met->taken);
    auto looked = mark::find(repository);
    ASSERT_TRUE(looked.ok() && *looked);
    EXPECT_TRUE((*looked)->under_way);
    ASSERT_TRUE(met->taken->done().ok());
    auto gone = mark::find(repository);
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(*gone);
}

// A git lock left where the checkout runs: the command's own (taken by a call of its own, its
// identity recorded once taken, the file there still that one) is removed by the command run
// again; any other may be a running git's and is named, not removed: one only announced (the
// command was cut off inside the call that takes and lets go of it), one made anew since the
// command took its own, or one written since.
TEST_F(CheckoutMarkTest, OnlyTheLocksTheMarkProvesItsOwnAreRemoved) {
    const std::filesystem::path git_dir = app / ".git";
    const std::filesystem::path branch_lock = git_dir / "refs/heads/next.lock";
    // The line a command records once it took the lock at `path`, as the file there is now.
    const auto took = [](const std::string& file, const std::filesystem::path& path) {
        return "took " + file + " " + lock_files::to_text(*lock_files::identity_of(path)) + "\n";
    };
    const struct {
        const char* name;
        std::filesystem::path lock;
        // The journal's lines on the lock, once the lock file is there.
        std::function<std::string()> journal;
        bool removed;
    } cases[] = {
        {"index announced", git_dir / "index.lock", [] { return "lock index\n"; }, false},
        {"HEAD announced", git_dir / "HEAD.lock",
         [] { return "lock index\nunlock index\nlock HEAD\n"; }, false},
        {"branch taken", branch_lock,
         [&] { return "lock refs/heads/next\n" + took("refs/heads/next", branch_lock); }, true},
        {"branch taken, then made anew", branch_lock,
         [&] {
             const std::string line = took("refs/heads/next", branch_lock);
             // Kept elsewhere meanwhile: the new file cannot be given its inode.
             std::filesystem::rename(branch_lock, git_dir / "kept-lock");
             Sandbox::write_file(branch_lock, "");
             return "lock refs/heads/next\n" + line;
         },
         false},
        {"branch taken, then written", branch_lock,
         [&] {
             auto identity = *lock_files::identity_of(branch_lock);
             identity.seconds -= 1;
             return "lock refs/heads/next\ntook refs/heads/next " + lock_files::to_text(identity) +
                    "\n";
         },
         false},
        {"branch taken, written and recorded again", branch_lock,
         [&] {
             auto made = *lock_files::identity_of(branch_lock);
             made.seconds -= 1;
             return "lock refs/heads/next\ntook refs/heads/next " + lock_files::to_text(made) +
                    "\n" + took("refs/heads/next", branch_lock);
         },
         true},
        {"branch taken, its record cut short", branch_lock,
         [&] {
             std::string line = took("refs/heads/next", branch_lock);
             return "lock refs/heads/next\n" + line.substr(0, line.size() - 3) + "\n";
         },
         false},
        {"index let go", git_dir / "index.lock", [] { return "lock index\nunlock index\n"; },
         false},
        {"none recorded", branch_lock, [] { return std::string(); }, false},
    };
    const Repository repository = *repo::open(app);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.git(app, "checkout -q -f main");
        leave_half_way();
        ASSERT_TRUE(mark::MarkedCheckout::begin(repository, {{"stop-working", "DEMO-a"},
                                                             mark::Kind::Switch,
                                                             a,
                                                             b,
                                                             "refs/heads/main",
                                                             "refs/heads/next",
                                                             half_way_journal()})
                        .ok());
        // The command, cut off, left the lock and what it recorded of it.
        Sandbox::write_file(c.lock, "");
        const std::filesystem::path path = mark::mark_path(repository);
        Sandbox::write_file(path, Sandbox::read_file(path) + c.journal());
        const std::string before = status();
        auto finished = finish(repository);
        EXPECT_EQ(finished.ok(), c.removed);
        EXPECT_EQ(std::filesystem::exists(c.lock), !c.removed);
        if (c.removed) {
            EXPECT_EQ(sandbox.git_output(app, "symbolic-ref HEAD"), "refs/heads/next");
            EXPECT_EQ(status(), " M user.txt");
            continue;
        }
        ASSERT_FALSE(finished.ok());
        EXPECT_EQ(finished.error().text(),
                  c.lock.string() + " exists: a git command is running in " + app.string() +
                      ", or one was cut off. If none is running, remove " + c.lock.string() +
                      " and run the command again.");
        EXPECT_EQ(status(), before);
        EXPECT_TRUE(std::filesystem::exists(mark::mark_path(repository)));
        // Once the user removed it, the command run again finishes.
        std::filesystem::remove(c.lock);
        auto again = finish(repository);
        EXPECT_TRUE(again.ok()) << again.error().text();
        std::filesystem::remove(git_dir / "kept-lock");
    }
    // A checkout is not begun over a lock: no mark is written.
    Sandbox::write_file(git_dir / "index.lock", "");
    auto refused = mark::MarkedCheckout::begin(
        repository,
        {{"sync", "DEMO-a"}, mark::Kind::Advance, b, a, "refs/heads/next", "refs/heads/next", {}});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("index.lock exists: a git command is running in "),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mark::mark_path(repository)));
}

// A checkout holds git's lock of the index from before it changes a file. Cut off meanwhile (its
// process gone without done()), it leaves the lock: git refuses to record the half-changed files,
// and the command run again tells the lock for its own by the identity the mark recorded, takes
// it over where it stands (never removing it to make it again, which would leave a moment where
// git records them) and finishes. A run cut off again once it took the lock over leaves it with
// the mark still naming it, and the next run takes it over in turn.
TEST_F(CheckoutMarkTest, ACheckoutCutOffLeavesTheIndexsLockToItsCommandAlone) {
    const Repository repository = *repo::open(app);
    const std::filesystem::path lock = app / ".git/index.lock";
    {
        auto underway = mark::MarkedCheckout::begin(repository, {{"sync", "DEMO-a"},
                                                                 mark::Kind::Advance,
                                                                 a,
                                                                 b,
                                                                 "refs/heads/main",
                                                                 "refs/heads/main",
                                                                 {}});
        ASSERT_TRUE(underway.ok()) << underway.error().text();
        ASSERT_EQ(underway->hold_index(), 0);
        ASSERT_TRUE(platform::write_all(underway->fd(), half_way_journal()).ok());
        leave_half_way();
    }
    const auto identity = lock_files::identity_of(lock);
    ASSERT_TRUE(identity);
    const std::string journal = *platform::read_file(mark::mark_path(repository));
    EXPECT_NE(journal.find("\nlock index\n" + lock_files::took_line("index", *identity) + "\n"),
              std::string::npos)
        << journal;
    sandbox.git(app, "commit -q -a -m user", true);
    EXPECT_EQ(sandbox.git_output(app, "log -1 --format=%s"), "A");
    for (const char* run : {"second run, cut off", "third run, cut off"}) {
        SCOPED_TRACE(run);
        auto met = mark::MarkedCheckout::take_over(repository);
        ASSERT_TRUE(met.ok() && met->taken);
        EXPECT_EQ(met->taken->take_over_own_locks(), std::nullopt);
        EXPECT_EQ(lock_files::identity_of(lock), identity);
        const auto held = lock_files::held_in(met->taken->mark().journal);
        ASSERT_EQ(held.size(), 1U);
        EXPECT_EQ(held[0].file, "index");
        EXPECT_EQ(held[0].identity, identity);
        sandbox.git(app, "commit -q -a -m user", true);
        EXPECT_EQ(sandbox.git_output(app, "log -1 --format=%s"), "A");
    }
    auto finished = finish(repository);
    ASSERT_TRUE(finished.ok()) << finished.error().text();
    EXPECT_EQ(finished->kept, std::vector<std::string>{"user.txt"});
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_FALSE(std::filesystem::exists(mark::mark_path(repository)));
    EXPECT_EQ(sandbox.git_output(app, "rev-parse main"), b.hex());
    EXPECT_EQ(status(), " M user.txt");
}

// A rebase's step, which makes the index's lock itself, run with the lock held by the command from
// before its first file until its index is in place: libgit2 locks a stand-in index, and the lock
// plain git meets all the while is the one the mark records, as it was made. Once done, the index
// holds the step's result and nothing is left beside it; a step that fails leaves the lock held,
// for the command to take the step back.
TEST_F(CheckoutMarkTest, ARebaseStepWritesItsIndexUnderTheLockHeldThroughout) {
    write("keep.txt", "k on main\n");
    sandbox.git(app, "commit -q -a -m C");
    sandbox.git(app, "checkout -q next");
    const Repository repository = *repo::open(app);
    {
        git_annotated_commit* onto = nullptr;
        git_oid main;
        ASSERT_EQ(git_reference_name_to_id(&main, repository.get(), "refs/heads/main"), 0);
        ASSERT_EQ(git_annotated_commit_lookup(&onto, repository.get(), &main), 0);
        git_rebase* started = nullptr;
        ASSERT_EQ(git_rebase_init(&started, repository.get(), nullptr, onto, nullptr, nullptr), 0);
        git_rebase_free(started);
        git_annotated_commit_free(onto);
    }
    git_rebase_options options;
    git_rebase_options_init(&options, GIT_REBASE_OPTIONS_VERSION);
    options.checkout_options.checkout_strategy |= GIT_CHECKOUT_DONT_WRITE_INDEX;
    git_rebase* raw = nullptr;
    ASSERT_EQ(git_rebase_open(&raw, repository.get(), &options), 0);
    const std::unique_ptr<git_rebase, void (*)(git_rebase*)> rebase(raw, git_rebase_free);
    const ObjectId c = *ObjectId::from_hex(sandbox.git_output(app, "rev-parse main"));
    auto underway = mark::MarkedCheckout::begin(
        repository, {{"sync", "DEMO-a"}, mark::Kind::Step, c, c, "HEAD", "refs/heads/next", {}});
    ASSERT_TRUE(underway.ok()) << underway.error().text();
    const std::filesystem::path lock = app / ".git/index.lock";
    const std::string before = sandbox.git_output(app, "ls-files --stage");
    git_rebase_operation* operation = nullptr;
    const int stepped = underway->with_held_index([&] {
        const auto identity = lock_files::identity_of(lock);
        EXPECT_TRUE(identity);
        const std::string journal = *platform::read_file(mark::mark_path(repository));
        EXPECT_TRUE(identity && journal.ends_with("\nlock index\n" +
                                                  lock_files::took_line("index", *identity) + "\n"))
            << journal;
        const int code = git_rebase_next(&operation, rebase.get());
        EXPECT_EQ(lock_files::identity_of(lock), identity);
        EXPECT_EQ(sandbox.git_output(app, "ls-files --stage"), before);
        return code;
    });
    ASSERT_EQ(stepped, 0) << git_error_last()->message;
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_EQ(sandbox.git_output(app, "ls-files"),
              "added/new.txt\nchanged.txt\nkeep.txt\nuser.txt");
    EXPECT_EQ(sandbox.git_output(app, "diff --stat"), "");
    EXPECT_EQ(sandbox.git_output(app, "diff --cached --name-status"),
              "A\tadded/new.txt\nM\tchanged.txt\nD\tremoved.txt\nM\tuser.txt");
    EXPECT_TRUE(
        platform::read_file(mark::mark_path(repository))->ends_with("\nindex\nunlock index\n"));
    for (const char* left : {"tarvic-index", "tarvic-index.lock"}) {
        EXPECT_FALSE(std::filesystem::exists(app / ".git" / left)) << left;
    }
    // Failing, the step leaves the lock to the command; the repository reads its own index again.
    EXPECT_EQ(underway->with_held_index([] { return GIT_ERROR; }), GIT_ERROR);
    EXPECT_TRUE(std::filesystem::exists(lock));
    git_index* index = nullptr;
    ASSERT_EQ(git_repository_index(&index, repository.get()), 0);
    EXPECT_EQ(std::filesystem::path(git_index_path(index)), app / ".git/index");
    git_index_free(index);
    ASSERT_TRUE(underway->done().ok());
    EXPECT_FALSE(std::filesystem::exists(lock));
}

// A command cut off before it changed anything says so in its mark: it made the mark and took the
// index's lock at most. One that began a checkout, wrote the index (a sparse checkout may write it
// without writing a file), took another lock or began a rebase's step or finish changed something,
// and so did, for all that is known, the command of a mark without a journal or one whose last
// line was cut short.
TEST_F(CheckoutMarkTest, ACommandCutOffBeforeItChangedAnythingSaysSo) {
    const Repository repository = *repo::open(app);
    const std::filesystem::path lock = app / ".git/index.lock";
    const mark::Mark advance{{"sync", "DEMO-a"}, mark::Kind::Advance, a, b,
                             "refs/heads/main",  "refs/heads/main",   {}};
    const auto take_over = [&] {
        auto met = mark::MarkedCheckout::take_over(repository);
        EXPECT_TRUE(met.ok() && met->taken);
        return std::move(*met->taken);
    };
    const struct {
        const char* name;
        std::function<int(mark::MarkedCheckout&)> run;
        bool changed;
    } runs[] = {
        {"marked", [](mark::MarkedCheckout&) { return 0; }, false},
        {"the index's lock taken", [](mark::MarkedCheckout& m) { return m.hold_index(); }, false},
        {"the index written", [](mark::MarkedCheckout& m) { return m.write_index(); }, true},
        {"checked out",
         [&](mark::MarkedCheckout& m) {
             git_object* raw = nullptr;
             EXPECT_EQ(git_revparse_single(&raw, repository.get(), "next^{commit}"), 0);
             const ObjectPtr commit(raw);
             return m.check_out(commit.get(), GIT_CHECKOUT_SAFE);
         },
         true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        sandbox.git(app, "reset -q --hard " + a.hex());
        sandbox.git(app, "clean -q -fd");
        {
            auto underway = mark::MarkedCheckout::begin(repository, advance);
            ASSERT_TRUE(underway.ok()) << underway.error().text();
            ASSERT_EQ(run.run(*underway), 0);
        }
        mark::MarkedCheckout taken = take_over();
        EXPECT_EQ(taken.take_over_own_locks(), std::nullopt);
        EXPECT_EQ(taken.changed_nothing(), !run.changed);
        ASSERT_TRUE(taken.done().ok());
        EXPECT_FALSE(std::filesystem::exists(lock));
        EXPECT_FALSE(std::filesystem::exists(mark::mark_path(repository)));
    }

    const std::string took = lock_files::took_line("index", {1, 2, 3, 4}) + "\n";
    const struct {
        std::string journal;
        bool changed;
    } journals[] = {
        {"", true},
        {"begin\nlock index\n" + took + "unlock index\nlock index\n", false},
        {"begin\nlock index\nunlock index\nlock ind", true},
        {"begin\nlock HEAD\n", true},
        {"begin\nlock refs/heads/main\n", true},
        {"begin\n" + lock_files::took_line("index.lock", {1, 2, 3, 4}) + "\n", true},
        {"begin\nstep 1 " + a.hex() + "\n", true},
        {"begin\nfinish\n", true},
    };
    for (const auto& c : journals) {
        SCOPED_TRACE(c.journal);
        mark::Mark cut_off = advance;
        cut_off.journal = c.journal;
        write(".git/tarvic-checkout", mark::to_text(cut_off));
        EXPECT_EQ(take_over().changed_nothing(), !c.changed);
    }
}

// A checkout writes the index, then moves the branch: the lock stands until both are done and
// goes before the mark. Cut off in between, git refuses to commit the files of the commit checked
// out over the one the branch still names (a twin of the commit, which a sync would then push
// over origin's), and the command run again moves the branch.
TEST_F(CheckoutMarkTest, TheIndexsLockStandsUntilTheBranchMoved) {
    const std::filesystem::path lock = app / ".git/index.lock";
    const mark::Mark advance{{"sync", "DEMO-a"}, mark::Kind::Advance, a, b,
                             "refs/heads/main",  "refs/heads/main",   {}};
    // Whether the branch moved before the cut; none: not cut off.
    for (const std::optional<bool> moved :
         {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
        SCOPED_TRACE(moved ? (*moved ? "cut once moved" : "cut before the move") : "whole");
        sandbox.git(app, "reset -q --hard " + a.hex());
        sandbox.git(app, "clean -q -fd");
        const Repository repository = *repo::open(app);
        {
            auto underway = mark::MarkedCheckout::begin(repository, advance);
            ASSERT_TRUE(underway.ok()) << underway.error().text();
            git_object* raw = nullptr;
            ASSERT_EQ(git_revparse_single(&raw, repository.get(), "next^{commit}"), 0);
            const ObjectPtr commit(raw);
            ASSERT_EQ(underway->check_out(commit.get(), GIT_CHECKOUT_SAFE), 0);
            EXPECT_TRUE(std::filesystem::exists(lock));
            EXPECT_EQ(sandbox.git_output(app, "diff-index --cached --name-only next"), "");
            if (moved.value_or(true)) {
                ASSERT_EQ(underway->move_reference("refs/heads/main", b, a, "sync"), 0);
                EXPECT_TRUE(std::filesystem::exists(lock));
            }
            if (!moved) {
                ASSERT_TRUE(underway->done().ok());
                EXPECT_FALSE(std::filesystem::exists(lock));
                EXPECT_FALSE(std::filesystem::exists(mark::mark_path(repository)));
                continue;
            }
        }
        EXPECT_TRUE(std::filesystem::exists(lock));
        const std::string head = sandbox.git_output(app, "rev-parse HEAD");
        EXPECT_EQ(head, (*moved ? b : a).hex());
        sandbox.git(app, "commit -q -a -m twin", true);
        EXPECT_EQ(sandbox.git_output(app, "rev-parse HEAD"), head);
        auto finished = finish(repository);
        ASSERT_TRUE(finished.ok()) << finished.error().text();
        EXPECT_EQ(sandbox.git_output(app, "rev-parse main"), b.hex());
        EXPECT_FALSE(std::filesystem::exists(lock));
        EXPECT_FALSE(std::filesystem::exists(mark::mark_path(repository)));
        EXPECT_EQ(status(), "");
    }
}

// A checkout that fails before it changes its first file (here on an index libgit2 cannot read,
// which settling could not read either) was no cut: taking it back leaves neither the index's
// lock nor the mark, and undoes what it did besides (a rebase's start its state and HEAD
// detached; a rebase's step the count of its step), reading no file, so that git and the next
// command meet the repository as it was.
TEST_F(CheckoutMarkTest, ACheckoutFailingBeforeItsFirstFileLeavesNeitherLockNorMark) {
    const std::filesystem::path git_dir = app / ".git";
    const std::string index = Sandbox::read_file(git_dir / "index");
    const struct {
        const char* name;
        mark::Kind kind;
        std::string from_head;
        std::string head;
    } cases[] = {
        {"switch", mark::Kind::Switch, "refs/heads/main", "refs/heads/next"},
        {"advance", mark::Kind::Advance, "refs/heads/main", "refs/heads/main"},
        {"rebase", mark::Kind::Rebase, "refs/heads/main", "refs/heads/main"},
        {"step", mark::Kind::Step, "HEAD", "refs/heads/main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == mark::Kind::Rebase) {
            // What a rebase's start may do before its checkout.
            write(".git/rebase-merge/head-name", "refs/heads/main\n");
            write(".git/HEAD", a.hex() + "\n");
        }
        if (c.kind == mark::Kind::Step) {
            // Step 2 counted, its checkout not begun.
            write(".git/rebase-merge/head-name", "refs/heads/main\n");
            write(".git/rebase-merge/msgnum", "2\n");
        }
        write(".git/index", "not an index");
        const Repository repository = *repo::open(app);
        auto underway = mark::MarkedCheckout::begin(
            repository, {{"sync", "DEMO-a"}, c.kind, a, b, c.from_head, c.head, {}});
        ASSERT_TRUE(underway.ok()) << underway.error().text();
        if (c.kind == mark::Kind::Step) {
            ASSERT_TRUE(underway->step(2, a).ok());
        } else {
            // The checkout took the lock, then libgit2 failed to read the index. (Its own
            // checkout, failing there, forgets to free the tree it looked up.)
            ASSERT_EQ(underway->hold_index(), 0);
        }
        underway->take_back();
        EXPECT_FALSE(std::filesystem::exists(git_dir / "index.lock"));
        EXPECT_FALSE(std::filesystem::exists(mark::mark_path(repository)));
        EXPECT_EQ(Sandbox::read_file(git_dir / "index"), "not an index");
        EXPECT_EQ(Sandbox::read_file(app / "changed.txt"), "a\n");
        if (c.kind == mark::Kind::Step) {
            EXPECT_EQ(Sandbox::read_file(git_dir / "rebase-merge" / "msgnum"), "1\n");
            std::filesystem::remove_all(git_dir / "rebase-merge");
        } else {
            EXPECT_FALSE(std::filesystem::exists(git_dir / "rebase-merge"));
            EXPECT_EQ(sandbox.git_output(app, "symbolic-ref HEAD"), "refs/heads/main");
        }
        write(".git/index", index);
        EXPECT_EQ(status(), "");
    }
}

// The index's lock taken by a git command between the mark and the checkout: the checkout is
// refused before it changes a file, naming the lock, and taking it back leaves no mark.
TEST_F(CheckoutMarkTest, ACheckoutRefusedTheIndexsLockChangesNothing) {
    const Repository repository = *repo::open(app);
    auto underway = mark::MarkedCheckout::begin(
        repository,
        {{"sync", "DEMO-a"}, mark::Kind::Advance, a, b, "refs/heads/main", "refs/heads/main", {}});
    ASSERT_TRUE(underway.ok()) << underway.error().text();
    const std::filesystem::path lock = app / ".git/index.lock";
    Sandbox::write_file(lock, "");
    git_object* raw = nullptr;
    ASSERT_EQ(git_revparse_single(&raw, repository.get(), "next^{commit}"), 0);
    const ObjectPtr commit(raw);
    EXPECT_EQ(underway->check_out(commit.get(), GIT_CHECKOUT_SAFE), GIT_ERROR);
    EXPECT_TRUE(lock_files::is_held_text(git_error_last()->message));
    underway->take_back();
    EXPECT_FALSE(std::filesystem::exists(mark::mark_path(repository)));
    EXPECT_TRUE(std::filesystem::exists(lock));
    std::filesystem::remove(lock);
    EXPECT_EQ(status(), "");
    EXPECT_EQ(Sandbox::read_file(app / "changed.txt"), "a\n");
}

// Moving a branch under the mark records its lock's identity once taken: the lock a command cut
// off after that leaves is its own, and goes when it is run again.
TEST_F(CheckoutMarkTest, ABranchMovedUnderTheMarkRecordsItsLocksIdentity) {
    const Repository repository = *repo::open(app);
    auto underway = mark::MarkedCheckout::begin(
        repository,
        {{"sync", "DEMO-a"}, mark::Kind::Advance, a, b, "refs/heads/main", "refs/heads/main", {}});
    ASSERT_TRUE(underway.ok()) << underway.error().text();
    // From elsewhere only: refused, the branch where it was.
    EXPECT_EQ(underway->move_reference("refs/heads/main", b, b, "sync: x"), GIT_EMODIFIED);
    EXPECT_EQ(underway->move_reference("refs/heads/main", b, a, "sync: forward"), 0);
    EXPECT_EQ(sandbox.git_output(app, "rev-parse main"), b.hex());
    EXPECT_EQ(sandbox.git_output(app, "reflog show -1 --format=%gs main"), "sync: forward");
    const std::string journal = *platform::read_file(mark::mark_path(repository));
    const std::size_t took = journal.find("\ntook refs/heads/main ");
    ASSERT_NE(took, std::string::npos) << journal;
    EXPECT_LT(journal.find("\nlock refs/heads/main\n"), took);
    EXPECT_TRUE(journal.ends_with("\nunlock refs/heads/main\n")) << journal;
    // Its lock held by someone else: named.
    Sandbox::write_file(app / ".git/refs/heads/main.lock", "");
    EXPECT_EQ(underway->move_reference("refs/heads/main", a, b, "sync: back"), GIT_ERROR);
    EXPECT_TRUE(lock_files::is_held_text(git_error_last()->message));
    EXPECT_EQ(sandbox.git_output(app, "rev-parse main"), b.hex());
    std::filesystem::remove(app / ".git/refs/heads/main.lock");
    ASSERT_TRUE(underway->done().ok());
}

// Waiting for the looks that hold a mark shared to let go of it: a pause between tries, and the
// mark taken once they are gone; never a wait on the command that holds it exclusively.
TEST_F(CheckoutMarkTest, TakingAMarkOverWaitsForLooksOnly) {
    const std::filesystem::path path = app / ".git" / "tarvic-checkout";
    Sandbox::write_file(path, "");
    const auto open = [&] { return std::move(platform::open_fd(path, O_RDONLY)).value(); };
    platform::Fd look = open();
    ASSERT_EQ(::flock(look.get(), LOCK_SH | LOCK_NB), 0);
    platform::Fd taker = open();
    int pauses = 0;
    // The look lets go while the taker pauses: the taker then has the mark.
    EXPECT_EQ(mark::hold(taker.get(), LOCK_EX,
                         [&] {
                             if (++pauses == 2) look.reset();
                             return true;
                         }),
              mark::Hold::Taken);
    EXPECT_EQ(pauses, 2);
    // Held exclusively: no pause, the holder runs.
    platform::Fd other = open();
    pauses = 0;
    EXPECT_EQ(mark::hold(other.get(), LOCK_EX, [&] { return ++pauses, true; }),
              mark::Hold::HeldByAnother);
    EXPECT_EQ(mark::hold(other.get(), LOCK_SH, [&] { return ++pauses, true; }),
              mark::Hold::HeldByAnother);
    EXPECT_EQ(pauses, 0);
    // A look that stays: the taker gives up once its pauses are spent.
    taker.reset();
    ASSERT_EQ(::flock(other.get(), LOCK_SH | LOCK_NB), 0);
    platform::Fd late = open();
    EXPECT_EQ(mark::hold(late.get(), LOCK_EX, [&] { return ++pauses < 3; }),
              mark::Hold::HeldByAnother);
    EXPECT_EQ(pauses, 3);
}

// A mark of a build that recorded nothing of its checkout finishes too; the file it may have
// been writing cannot be told from someone's and is kept.
TEST_F(CheckoutMarkTest, AMarkWithoutAJournalFinishes) {
    leave_half_way();
    write(".git/tarvic-checkout", "command sync\nartifact DEMO-a\nkind advance\nfrom " + a.hex() +
                                      "\nto " + b.hex() +
                                      "\nfrom-head refs/heads/main\nhead refs/heads/main\n");
    const Repository repository = *repo::open(app);
    auto finished = finish(repository);
    ASSERT_TRUE(finished.ok()) << finished.error().text();
    EXPECT_EQ(finished->kept, (std::vector<std::string>{"added/new.txt", "user.txt"}));
    EXPECT_EQ(sandbox.git_output(app, "rev-parse main"), b.hex());
    EXPECT_EQ(status(), " M added/new.txt\n M user.txt");
}

}  // namespace
}  // namespace tarvic::git
