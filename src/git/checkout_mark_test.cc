// The mark of a checkout under way and what finishing a cut-off one does, on a real repository
// whose working tree is left half-way between two commits as a killed checkout leaves it.
#include "git/checkout_mark.h"

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/settle.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

namespace mark = checkout_mark;

// Builds a repository with two commits, A on main and B on next, and fakes a checkout from A to B
// that was killed half-way. The tests share this setup: SetUp() makes the commits and leaves main
// checked out, leave_half_way() then spoils the working tree, and each test looks at the files,
// the index and HEAD through git itself. Between them they cover the mark's text, the settling of
// files, the finishing of each kind of checkout and the messages shown to the user.
class CheckoutMarkTest : public ::testing::Test {
  protected:
    // The commits differ in each way a checkout must handle: changed.txt and user.txt are
    // rewritten, added/new.txt appears, removed.txt goes, and keep.txt stays the same.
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
        // The working tree has to stand on A before leave_half_way() applies parts of B.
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
        // Empty is the content of neither commit, yet settling must still fill this file in,
        // unlike user.txt below.
        write("added/new.txt", "");
        // Neither "u-a" nor "u-b", so this can only be somebody's own change and has to survive.
        write("user.txt", "mine\n");
    }

    // What `git status` says, one line per path.
    std::string status() { return sandbox.git_output(app, "status --porcelain"); }

    Sandbox sandbox;
    std::filesystem::path app;
    ObjectId a;
    ObjectId b;
};

TEST_F(CheckoutMarkTest, TheTextReadsBackAndAnythingElseIsRefused) {
    // The space in the artifact id checks that a line is split at its first space only.
    const mark::Mark written{{"sync", "DEMO-a b"}, mark::Kind::Advance, a, b,
                             "refs/heads/main",    "refs/heads/main"};
    const std::string text = mark::to_text(written);
    EXPECT_EQ(text, "command sync\nartifact DEMO-a b\nkind advance\nfrom " + a.hex() + "\nto " +
                        b.hex() + "\nfrom-head refs/heads/main\nhead refs/heads/main\n");
    auto read = mark::from_text(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, written);

    // A valid ending for the cases below, so that those using it fail over their kind line alone.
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

TEST_F(CheckoutMarkTest, SettlingWritesWhatTheCheckoutLeftAndKeepsWhatWasChangedSince) {
    leave_half_way();
    const Repository repository = *repo::open(app);
    const ObjectId known[] = {a, b};
    // Settling towards B must finish all three steps left open, the unwritten file, the pending
    // deletion and the index, and name only user.txt as kept.
    auto kept = settle::settle(repository, b, known);
    ASSERT_TRUE(kept.ok()) << kept.error().text();
    EXPECT_EQ(*kept, std::vector<std::string>{"user.txt"});
    EXPECT_EQ(Sandbox::read_file(app / "changed.txt"), "b\n");
    EXPECT_EQ(Sandbox::read_file(app / "added/new.txt"), "n\n");
    EXPECT_FALSE(std::filesystem::exists(app / "removed.txt"));
    EXPECT_EQ(Sandbox::read_file(app / "user.txt"), "mine\n");
    // The index holds B, so that only the kept file is a change against it.
    EXPECT_EQ(sandbox.git_output(app, "diff-index --cached --name-only next"), "");
    EXPECT_EQ(sandbox.git_output(app, "diff --name-only"), "user.txt");

    // Back again: the files return to A, the kept one stays.
    auto back = settle::settle(repository, a, known);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, std::vector<std::string>{"user.txt"});
    EXPECT_EQ(Sandbox::read_file(app / "removed.txt"), "r\n");
    // The folder goes too, not just the file in it, because A has nothing under it.
    EXPECT_FALSE(std::filesystem::exists(app / "added"));
    // The blank first column says that the index matches HEAD, which is A; the M in the second
    // says that only the file on disk differs.
    EXPECT_EQ(status(), " M user.txt");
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
    // Switch and Advance are carried through and end on B, each on its own branch; a Rebase is
    // taken back and ends on A.
    const Case cases[] = {
        {"switch", mark::Kind::Switch, "refs/heads/main", "refs/heads/next", "next", &b},
        {"advance", mark::Kind::Advance, "refs/heads/main", "refs/heads/main", "main", &b},
        {"rebase", mark::Kind::Rebase, "refs/heads/main", "refs/heads/main", "main", &a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one repository, so each starts by undoing the last: HEAD returns to
        // main, main returns to A after the advance case moved it to B, and untracked files are
        // cleared.
        sandbox.git(app, "checkout -q -f main");
        sandbox.git(app, "reset -q --hard " + a.hex());
        sandbox.git(app, "clean -q -fd");
        leave_half_way();
        if (c.kind == mark::Kind::Rebase) {
            // A rebase start cut off after it wrote its state and detached HEAD.
            write(".git/rebase-merge/head-name", "refs/heads/main\n");
            // A bare commit id in HEAD detaches it, so finishing has to attach it to main again.
            write(".git/HEAD", b.hex() + "\n");
        }
        const Repository repository = *repo::open(app);
        const mark::Mark cut_off{{"sync", "DEMO-a"}, c.kind, a, b, c.from_head, c.head};
        // The returned Underway is dropped at once without done() or take_back(). It has no
        // destructor that removes the mark, so the mark stays behind as it does after a killed
        // command.
        ASSERT_TRUE(mark::Underway::begin(repository, cut_off).ok());
        auto found = mark::read(repository);
        ASSERT_TRUE(found.ok() && *found) << (found.ok() ? "none" : found.error());
        EXPECT_EQ(**found, cut_off);

        auto finished = mark::finish(repository, cut_off);
        ASSERT_TRUE(finished.ok()) << finished.error().text();
        EXPECT_EQ(finished->kept, std::vector<std::string>{"user.txt"});
        EXPECT_EQ(finished->workdir, app);
        // symbolic-ref fails on a detached HEAD, so this also proves that HEAD names a branch
        // again.
        EXPECT_EQ(sandbox.git_output(app, "symbolic-ref HEAD"), "refs/heads/" + c.head_after);
        EXPECT_EQ(sandbox.git_output(app, "rev-parse HEAD"), c.tip_after->hex());
        EXPECT_EQ(status(), " M user.txt");
        // Only the rebase case creates this folder; for the other two the check holds from the
        // start.
        EXPECT_FALSE(std::filesystem::exists(app / ".git" / "rebase-merge"));
        EXPECT_FALSE(std::filesystem::exists(mark::mark_path(repository)));
    }
}

TEST_F(CheckoutMarkTest, TheRefusalNamesTheCommandToRunAgain) {
    // The path is given with a trailing slash, and the message is expected to show it without one.
    EXPECT_EQ(mark::refusal_text(app / "", {"stop-working", "DEMO-x1"}),
              "A tarvic command was cut off while it changed the files of " + app.string() +
                  "; run `tarvic artifact stop-working DEMO-x1` again to finish it. Nothing was "
                  "changed.");
    const Repository repository = *repo::open(app);
    auto none = mark::read(repository);
    ASSERT_TRUE(none.ok());
    // The read succeeds but the optional is empty: an unmarked checkout is no error.
    EXPECT_FALSE(*none);
    // The single line is well formed, so parsing reaches the check for missing keys, which names
    // the first one absent in the order of KEYS: artifact.
    write(".git/tarvic-checkout", "command sync\n");
    auto garbled = mark::read(repository);
    ASSERT_FALSE(garbled.ok());
    EXPECT_EQ(garbled.error(),
              "Cannot read " + (app / ".git" / "tarvic-checkout").string() + ": no artifact line");
}

}  // namespace
}  // namespace tarvic::git
