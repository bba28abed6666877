// The files a checkout leaves out of a sparse working tree, on real repositories beside git: the
// cone read from the pattern file git writes places every path as git places it, and a checkout
// (whole, or cut off and finished) leaves the working tree and the index as `git merge
// --ff-only` leaves a twin of it.
#include "git/recovery/sparse_checkout.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <sstream>

#include "git/recovery/checkout_journal.h"
#include "git/recovery/checkout_mark.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

namespace fs = std::filesystem;
namespace mark = checkout_mark;

// Every file of the working tree (outside .git) with its content, the index as git lists it
// (flags, mode, blob, stage, path) and what `git status` says.
std::string snapshot(Sandbox& sandbox, const fs::path& dir) {
    std::ostringstream out;
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory()) files.push_back(fs::relative(it->path(), dir).string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) out << file << ": " << Sandbox::read_file(dir / file);
    out << sandbox.git_output(dir, "ls-files -s -v") << "\nstatus:\n"
        << sandbox.git_output(dir, "status --porcelain");
    return out.str();
}

TEST(SparseDefinition, TheConeTakesEveryPathAsGitDoes) {
    Sandbox sandbox;
    const fs::path app = sandbox.make_empty_repository("app");
    const std::vector<std::string> paths = {
        "top.txt",     "a/own.txt",     "a/b/deep.txt",  "a/b/c/deeper.txt", "a/other/x.txt",
        "ab/near.txt", "a b/space.txt", "star*/odd.txt", "z/only.txt",       "z/zz/twice.txt"};
    for (const std::string& path : paths) Sandbox::write_file(app / path, path + "\n");
    sandbox.git(app, "add -A");
    sandbox.git(app, "commit -q -m files");
    // The folders each cone is set up with, as `git sparse-checkout set --cone` takes them.
    const std::vector<std::string> cones = {
        "", "a", "a/b", "a/b z", "--skip-checks 'a b' 'star*'", "a/b/c ab"};
    for (const std::string& folders : cones) {
        SCOPED_TRACE(folders);
        sandbox.git(app, "sparse-checkout set --cone " + folders);
        const Repository repository = *repo::open(app);
        const auto definition = sparse_checkout::Definition::of(repository);
        ASSERT_TRUE(definition.on());
        ASSERT_TRUE(definition.cone());
        for (const std::string& path : paths) {
            const bool git_takes =
                sandbox.git_output(app, "ls-files -v -- " + testing::shell_quote(path))[0] == 'H';
            EXPECT_EQ(definition.in_cone(path), git_takes) << path;
        }
    }
    sandbox.git(app, "sparse-checkout disable");
    EXPECT_FALSE(sparse_checkout::Definition::of(*repo::open(app)).on());
}

TEST(SparseDefinition, PatternsConeModeDoesNotWriteAreNoCone) {
    const struct {
        const char* patterns;
        bool cone;
    } cases[] = {
        {"/*\n!/*/\n", true},
        {"# written by hand\n\n/*\r\n!/*/\r\n/a/\n", true},
        {"/*\n!/*/\n/a/\n!/a/*/\n/a/b/\n", true},
        {"/*\n!/*/\n/a\\*b/\n", true},
        {"/*\n/a/\n", false},
        {"!/*/\n/a/\n", false},
        {"/*\n!/*/\n/a*/\n", false},
        {"/*\n!/*/\n!/a/*/\n", false},
        {"/*\n!/*/\n*.txt\n", false},
        {"/*\n!/*/\n/a/b\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sparse_checkout::Definition::parse_cone(c.patterns).has_value(), c.cone)
            << c.patterns;
    }
    const auto escaped = sparse_checkout::Definition::parse_cone("/*\n!/*/\n/a\\*b/\n");
    EXPECT_TRUE(escaped->whole.contains("a*b"));
}

// A repository whose branch `next` changes files in and out of the cone "in": one changed, one
// removed, one added in a folder left out and one in a new folder, one changed in the cone and
// one added at the top; and a twin clone of it. Both stand on main, sparse with the same cone.
class SparseCheckoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = sandbox.make_empty_repository("app");
        for (const char* file : {"top.txt", "in/i.txt", "out/o.txt", "out/gone.txt"}) {
            Sandbox::write_file(app / file, std::string(file) + "\n");
        }
        sandbox.git(app, "add -A");
        sandbox.git(app, "commit -q -m A");
        sandbox.git(app, "checkout -q -b next");
        Sandbox::write_file(app / "out/o.txt", "changed\n");
        Sandbox::write_file(app / "out/new.txt", "new\n");
        Sandbox::write_file(app / "elsewhere/deep/n.txt", "n\n");
        Sandbox::write_file(app / "in/i.txt", "changed in\n");
        Sandbox::write_file(app / "top2.txt", "top\n");
        sandbox.git(app, "rm -q out/gone.txt");
        sandbox.git(app, "add -A");
        sandbox.git(app, "commit -q -m B");
        sandbox.git(app, "checkout -q main");
        a = *ObjectId::from_hex(sandbox.git_output(app, "rev-parse main"));
        b = *ObjectId::from_hex(sandbox.git_output(app, "rev-parse next"));
        sandbox.git(sandbox.root(), "clone -q app twin");
        twin = sandbox / "twin";
        for (const fs::path& dir : {app, twin}) sandbox.git(dir, "sparse-checkout set --cone in");
    }

    // The twin fast-forwarded by git to B.
    std::string twins_merge() {
        sandbox.git(twin, "merge -q --ff-only origin/next");
        return snapshot(sandbox, twin);
    }

    mark::MarkedCheckout begin(const Repository& repository) {
        auto underway = mark::MarkedCheckout::begin(repository, {{"sync", "DEMO-a"},
                                                                 mark::Kind::Advance,
                                                                 a,
                                                                 b,
                                                                 "refs/heads/main",
                                                                 "refs/heads/main",
                                                                 {}});
        EXPECT_TRUE(underway.ok()) << underway.error().text();
        return std::move(underway).value();
    }

    Sandbox sandbox;
    fs::path app;
    fs::path twin;
    ObjectId a;
    ObjectId b;
};

TEST_F(SparseCheckoutTest, ACheckoutLeavesOutWhatGitLeavesOut) {
    for (const unsigned int strategy : {GIT_CHECKOUT_SAFE, GIT_CHECKOUT_FORCE}) {
        SCOPED_TRACE(strategy == GIT_CHECKOUT_SAFE ? "safe" : "force");
        sandbox.git(app, "reset -q --hard " + a.hex());
        sandbox.git(twin, "reset -q --hard " + a.hex());
        const Repository repository = *repo::open(app);
        ASSERT_TRUE(sparse_checkout::check(repository, a, b).ok());
        auto underway = begin(repository);
        git_object* raw = nullptr;
        ASSERT_EQ(git_revparse_single(&raw, repository.get(), "next^{commit}"), 0);
        const ObjectPtr commit(raw);
        ASSERT_EQ(underway.check_out(commit.get(), strategy), 0) << git_error_last()->message;
        ASSERT_EQ(underway.move_reference("refs/heads/main", b, a, "test"), 0);
        ASSERT_TRUE(underway.done().ok());
        EXPECT_EQ(snapshot(sandbox, app), twins_merge());
        EXPECT_FALSE(fs::exists(app / "out"));
        EXPECT_FALSE(fs::exists(app / "elsewhere"));
    }
}

// Cut off after it wrote a file in the cone, the checkout is finished as the one not cut off
// would have left it: nothing out of the cone written, nothing kept.
TEST_F(SparseCheckoutTest, ACutOffCheckoutIsFinishedLeavingTheSameFilesOut) {
    const Repository repository = *repo::open(app);
    {
        auto underway = begin(repository);
        ASSERT_EQ(underway.hold_index(), 0);
        const checkout_journal::Partial written[] = {
            {"in/i.txt", *ObjectId::from_hex(sandbox.git_output(app, "rev-parse next:in/i.txt"))},
            {"top2.txt", *ObjectId::from_hex(sandbox.git_output(app, "rev-parse next:top2.txt"))}};
        ASSERT_TRUE(
            platform::write_all(underway.fd(), checkout_journal::announcement(written) + "done\n")
                .ok());
        Sandbox::write_file(app / "in/i.txt", "changed in\n");
    }
    auto met = mark::MarkedCheckout::take_over(repository);
    ASSERT_TRUE(met.ok() && met->taken);
    auto finished = met->taken->finish();
    ASSERT_TRUE(finished.ok()) << finished.error().text();
    EXPECT_EQ(finished->kept, std::vector<std::string>{});
    EXPECT_EQ(snapshot(sandbox, app), twins_merge());
}

// A sparse checkout whose patterns are not cone mode's cannot place the file the checkout adds:
// the check refuses, naming it, and a checkout under way fails before it writes a file.
TEST_F(SparseCheckoutTest, PatternsOfNoConeRefuseAFileAdded) {
    sandbox.git(app, "sparse-checkout set --no-cone '/*' '!/out/'");
    const Repository repository = *repo::open(app);
    const std::string before = snapshot(sandbox, app);
    auto checked = sparse_checkout::check(repository, a, b);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().text(),
              sparse_checkout::sparse_refusal_text(repo::shown_workdir(repository)));
    auto underway = begin(repository);
    git_object* raw = nullptr;
    ASSERT_EQ(git_revparse_single(&raw, repository.get(), "next^{commit}"), 0);
    const ObjectPtr commit(raw);
    EXPECT_EQ(underway.check_out(commit.get(), GIT_CHECKOUT_SAFE), GIT_ERROR);
    underway.take_back();
    EXPECT_FALSE(fs::exists(mark::mark_path(repository)));
    EXPECT_EQ(snapshot(sandbox, app), before);
    // Going back to main, which adds nothing, is no refusal.
    EXPECT_TRUE(sparse_checkout::check(repository, b, a).ok());
}

// Without a sparse checkout, an absent file whose entry has skip-worktree stays absent too, its
// entry given the new version, the flag kept.
TEST_F(SparseCheckoutTest, AnAbsentSkipWorktreeFileStaysAbsentWithoutASparseCheckout) {
    sandbox.git(app, "sparse-checkout disable");
    sandbox.git(app, "update-index --skip-worktree out/o.txt");
    fs::remove(app / "out/o.txt");
    const Repository repository = *repo::open(app);
    auto underway = begin(repository);
    git_object* raw = nullptr;
    ASSERT_EQ(git_revparse_single(&raw, repository.get(), "next^{commit}"), 0);
    const ObjectPtr commit(raw);
    ASSERT_EQ(underway.check_out(commit.get(), GIT_CHECKOUT_SAFE), 0);
    ASSERT_TRUE(underway.done().ok());
    EXPECT_FALSE(fs::exists(app / "out/o.txt"));
    EXPECT_EQ(Sandbox::read_file(app / "out/new.txt"), "new\n");
    EXPECT_EQ(sandbox.git_output(app, "ls-files -s -v out/o.txt"),
              "S 100644 " + sandbox.git_output(app, "rev-parse next:out/o.txt") + " 0\tout/o.txt");
}

}  // namespace
}  // namespace tarvic::git
