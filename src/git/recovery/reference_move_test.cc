// A reference moved through a lock this program makes and writes: logged as libgit2 logs the same
// move, and, cut off at any moment its caller is told of, leaving a lock whose identity is the one
// it was last told.
#include "git/recovery/reference_move.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <utility>

#include "git/repo.h"
#include "git/test_repo.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;
namespace stdfs = std::filesystem;

class ReferenceMoveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = sandbox.make_repository("app");
        sandbox.commit_file(app, "b.txt", "b\n", "B");
        a = id("main~1");
        b = id("main");
        sandbox.git(app, "branch side main~1");
    }

    ObjectId id(const std::string& revision) {
        return *ObjectId::from_hex(sandbox.git_output(app, "rev-parse " + revision));
    }

    // The log of the reference (HEAD, or a full name), its times left out; empty when it has none.
    std::string log(const std::string& name) {
        const auto text = platform::read_file(app / ".git" / "logs" / name);
        if (!text.ok()) return {};
        static const std::regex TIME("> [0-9]+ ");
        return std::regex_replace(*text, TIME, "> TIME ");
    }

    // libgit2's own move of the reference, in one transaction.
    static int libgit2_move(const Repository& repository, const std::string& name,
                            const ObjectId& to, const std::string& message) {
        git_transaction* transaction = nullptr;
        int code = git_transaction_new(&transaction, repository.get());
        if (code < 0) return code;
        git_oid target;
        to.to(target);
        code = git_transaction_lock_ref(transaction, name.c_str());
        if (code == 0) {
            code = git_transaction_set_target(transaction, name.c_str(), &target, nullptr,
                                              message.c_str());
        }
        if (code == 0) code = git_transaction_commit(transaction);
        git_transaction_free(transaction);
        return code;
    }

    Sandbox sandbox;
    stdfs::path app;
    ObjectId a;
    ObjectId b;
};

// Each move made by libgit2 and then, from the same place, here: the same logs, HEAD's only where
// HEAD names the reference, a new log only where git starts one.
TEST_F(ReferenceMoveTest, AMoveIsLoggedAsLibgit2LogsIt) {
    const Repository repository = *repo::open(app);
    struct Case {
        std::string name;
        std::optional<ObjectId> from;
        ObjectId to;
    };
    const Case cases[] = {
        {"refs/heads/main", b, a},           // the branch HEAD names
        {"refs/heads/side", a, b},           // another branch
        {"refs/heads/new/one", {}, b},       // a new branch: its log starts
        {"refs/tarvic/fork-point/X", {}, a}  // a reference outside those git logs
    };
    for (const Case& move : cases) {
        SCOPED_TRACE(move.name);
        // What a move added to the logs of the reference and of HEAD.
        const auto added = [&](const std::function<int()>& moving) {
            const std::string before = log(move.name);
            const std::string head = log("HEAD");
            EXPECT_EQ(moving(), 0);
            EXPECT_EQ(id(move.name), move.to);
            return std::pair(log(move.name).substr(before.size()), log("HEAD").substr(head.size()));
        };
        const auto put_back = [&] {
            sandbox.git(app, move.from ? "update-ref " + move.name + " " + move.from->hex()
                                       : "update-ref -d " + move.name);
        };
        const std::string message = "moved: one\nline";
        const auto theirs =
            added([&] { return libgit2_move(repository, move.name, move.to, message); });
        EXPECT_EQ(theirs.first.empty(), move.name.starts_with("refs/tarvic/"));
        EXPECT_EQ(theirs.second.empty(), move.name != "refs/heads/main");
        put_back();
        const auto ours = added([&] {
            return reference_move::move(repository, move.name, move.to, move.from, message);
        });
        EXPECT_EQ(ours, theirs);
        EXPECT_FALSE(stdfs::exists(app / ".git" / (move.name + ".lock")));
        put_back();
    }
}

// HEAD made to name a branch by libgit2 and then, from the same place, here: the same HEAD and the
// same entry in its log (none for a branch that names no commit yet), no other log touched.
TEST_F(ReferenceMoveTest, HeadNamingABranchIsLoggedAsLibgit2LogsIt) {
    const Repository repository = *repo::open(app);
    const std::string message = "rebase finished: returning to ";
    for (const std::string branch : {"refs/heads/side", "refs/heads/unborn"}) {
        SCOPED_TRACE(branch);
        // What making HEAD name the branch left in HEAD and added to the logs.
        const auto added = [&](const std::function<int()>& attaching) {
            sandbox.git(app, "checkout -q --detach main");
            const std::string head = log("HEAD");
            const std::string others = log("refs/heads/main") + log("refs/heads/side");
            EXPECT_EQ(attaching(), 0);
            EXPECT_EQ(log("refs/heads/main") + log("refs/heads/side"), others);
            EXPECT_FALSE(stdfs::exists(app / ".git/HEAD.lock"));
            return *platform::read_file(app / ".git/HEAD") + log("HEAD").substr(head.size());
        };
        const auto theirs = added([&] {
            git_reference* made = nullptr;
            const int code = git_reference_symbolic_create(
                &made, repository.get(), "HEAD", branch.c_str(), 1, (message + branch).c_str());
            git_reference_free(made);
            return code;
        });
        EXPECT_EQ(theirs.find('\t') == std::string::npos, branch == "refs/heads/unborn") << theirs;
        const auto ours = added(
            [&] { return reference_move::attach_head(repository, branch, message + branch); });
        EXPECT_EQ(ours, theirs);
    }
}

// A reference git could not keep beside another (one where its folder would be, packed or loose,
// or one below it) is refused, and nothing is left of the try.
TEST_F(ReferenceMoveTest, AReferenceInAnothersWayIsRefused) {
    const Repository repository = *repo::open(app);
    sandbox.git(app, "pack-refs --all");
    sandbox.git(app, "branch loose");
    sandbox.git(app, "branch deep/x");
    const std::string listed = sandbox.git_output(app, "for-each-ref '--format=%(refname)'");
    for (const std::string name : {"refs/heads/main/x", "refs/heads/loose/x", "refs/heads/deep"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reference_move::move(repository, name, a, std::nullopt, "made"), GIT_ERROR);
        EXPECT_FALSE(stdfs::exists(app / ".git" / (name + ".lock")));
    }
    EXPECT_FALSE(stdfs::exists(app / ".git/refs/heads/main"));
    EXPECT_EQ(sandbox.git_output(app, "for-each-ref '--format=%(refname)'"), listed);
}

// Cut off at each moment the caller is told the lock's identity (the process ends there): the lock
// is left with the identity it was told last, empty once made, holding the new value once written,
// and the reference stands where it was, no log naming the move.
TEST_F(ReferenceMoveTest, AMoveCutOffLeavesTheLockItLastNamed) {
    const Repository repository = *repo::open(app);
    const stdfs::path lock = app / ".git/refs/heads/main.lock";
    const std::string logged = log("refs/heads/main") + log("HEAD");
    for (const int told : {1, 2}) {
        SCOPED_TRACE(told);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            int calls = 0;
            reference_move::move(repository, "refs/heads/main", a, b, "cut",
                                 [&](const lock_files::Identity& identity) {
                                     const std::string line = lock_files::to_text(identity) + "\n";
                                     (void)platform::write_all(ends[1], line);
                                     if (++calls == told) ::_exit(0);
                                 });
            ::_exit(1);
        }
        ::close(ends[1]);
        const auto lines = platform::read_all(ends[0]);
        ::close(ends[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "told " << *lines;
        std::string_view last = *lines;
        last.remove_suffix(1);
        last.remove_prefix(last.rfind('\n') == std::string_view::npos ? 0 : last.rfind('\n') + 1);
        EXPECT_EQ(lock_files::identity_of(lock), lock_files::identity_from_text(last));
        EXPECT_EQ(platform::read_file(lock).value_or("?"), told == 1 ? "" : a.hex() + "\n");
        EXPECT_EQ(id("main"), b);
        EXPECT_EQ(log("refs/heads/main") + log("HEAD"), logged);
        stdfs::remove(lock);
    }
}

}  // namespace
}  // namespace tarvic::git
