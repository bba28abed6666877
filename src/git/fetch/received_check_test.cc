// The check of what a fetch brought, on a repository of its own and nothing received: a tip a
// reference will name that the repository lacks is missing, one only followed is not; a held
// commit no reference reaches is read down to what the references reach, so that one a cut-off
// fetch left without its tree is found, whatever its date.
#include "git/fetch/received_check.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "git/objects/damage_watch.h"
#include "git/objects/loose_backend.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

constexpr const char* ORIGIN = "https://example.com/origin.git";

// libgit2's code and what the watch was told.
using Outcome = std::pair<int, std::optional<std::string>>;

// The check of `tips` in `dir`, nothing received.
Outcome checked(const fs::path& dir, const std::vector<FetchedTip>& tips) {
    const Repository repository = *repo::open(dir);
    const DamageWatch watch;
    const int code =
        check_received(repository.get(), std::nullopt, tips, [] { return std::string(ORIGIN); });
    return {code, watch.text()};
}

TEST(ReceivedCheck, AWrittenTipNeitherReceivedNorHeldIsMissing) {
    Sandbox sandbox;
    const fs::path dir = sandbox.make_repository("repo");
    const ObjectId absent = *ObjectId::from_hex(std::string(40, '1'));
    const ObjectId head = *ObjectId::from_hex(sandbox.rev(dir, "HEAD"));
    const auto [code, text] = checked(dir, {{head, true}, {absent, true}});
    EXPECT_EQ(code, GIT_ERROR);
    EXPECT_EQ(text, std::string("Cannot read the repository at ") + ORIGIN + ": object " +
                        absent.hex() + " is damaged (missing)");
    // A tag followed only where its object is held.
    EXPECT_EQ(checked(dir, {{head, true}, {absent, false}}), Outcome(0, std::nullopt));
}

// Commits made on main, committed at `date`, and then left by it: held, and named by no
// reference.
std::vector<std::string> commits_left_behind(Sandbox& sandbox, const fs::path& dir,
                                             const std::string& date) {
    const std::string base = sandbox.rev(dir, "HEAD");
    std::vector<std::string> made;
    ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    for (int i = 0; i < 3; ++i) {
        sandbox.git(dir, "commit -q --allow-empty -m n" + std::to_string(i));
        made.push_back(sandbox.rev(dir, "HEAD"));
    }
    ::unsetenv("GIT_COMMITTER_DATE");
    sandbox.git(dir, "reset -q --hard " + base);
    return made;
}

TEST(ReceivedCheck, AHeldCommitNoReferenceReachesIsReadDownToTheReferences) {
    Sandbox sandbox;
    const fs::path dir = sandbox.make_repository("repo");
    sandbox.commit_file(dir, "a.txt", "a\n", "second");
    // Dated in order, and before the commit they build on (a clock behind).
    for (const char* date : {"2030-01-01T00:00:00", "2001-01-01T00:00:00"}) {
        SCOPED_TRACE(date);
        const auto made = commits_left_behind(sandbox, dir, date);
        const ObjectId tip = *ObjectId::from_hex(made.back());
        EXPECT_EQ(checked(dir, {{tip, true}}), Outcome(0, std::nullopt));
        // The middle one's tree (the base's, with a file more) lost, as a cut-off fetch leaves it.
        sandbox.git(dir, "checkout -q --detach " + made[1]);
        sandbox.commit_file(dir, "b.txt", "b\n", "with a tree of its own");
        const std::string orphan = sandbox.rev(dir, "HEAD");
        const std::string tree = sandbox.rev(dir, "HEAD^{tree}");
        sandbox.git(dir, "checkout -q main");
        fs::remove(dir / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));
        const Repository repository = *repo::open(dir);
        EXPECT_EQ(
            checked(dir, {{*ObjectId::from_hex(orphan), true}}),
            Outcome(GIT_ERROR, "Cannot read the repository at " + damage_name(repository.get()) +
                                   ": object " + tree + " is damaged (missing)"));
    }
}

}  // namespace
}  // namespace tarvic::git
