/*
 * Checks when a StatusCache makes its answer again. The make function in both tests returns how
 * often it has run, so the text itself shows whether an answer was kept (the same number) or made
 * anew (the next one). The time is passed in: later() lies an hour ahead, so files just written
 * count as settled, while the real present leaves them too recent for their answer to be kept.
 */
#include "dev/status_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "git/inputs.h"
#include "git/test_repo.h"

namespace tarvic::dev {
namespace {

using namespace std::chrono_literals;
using git::testing::Sandbox;

// Long after every file of the test was written: answers are kept.
StatusCache::Clock::time_point later() { return StatusCache::Clock::now() + 1h; }

// Writes the file anew under another name and moves it in place, as git writes its files.
void replace_file(const std::filesystem::path& path, const std::string& content) {
    // The rename puts another inode under the path, so the stamp differs even where the size and
    // modification time match those of the old file.
    Sandbox::write_file(path.string() + ".new", content);
    std::filesystem::rename(path.string() + ".new", path);
}

TEST(StatusCache, KeepsTheAnswerUntilAFileItWasReadFromChanges) {
    Sandbox sandbox;
    const auto repo = sandbox.make_repository("app");
    const auto included = sandbox / "included.conf";
    Sandbox::write_file(included, "[user]\n\tname = Included\n");
    sandbox.git(repo, "config include.path " + git::testing::shell_quote(included.string()));

    int made = 0;
    const StatusCache::Make make = [&](const StatusCache::Inputs& inputs) {
        ++made;
        inputs(git::inputs::current_branch_inputs(repo));
        inputs(git::inputs::user_name_inputs(repo));
        return std::to_string(made);
    };
    StatusCache cache;
    ASSERT_EQ(cache.answer(make, later()), "1");
    ASSERT_EQ(cache.answer(make, later()), "1");

    // The steps share one repository and build on each other, so their order matters: .git must be
    // moved away before it can be moved back.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"another branch checked out", [&] { sandbox.git(repo, "checkout -q -b artifact/T-1"); }},
        {"HEAD detached", [&] { sandbox.git(repo, "checkout -q --detach"); }},
        {"the name set in the repository", [&] { sandbox.git(repo, "config user.name Local"); }},
        {"an included file rewritten", [&] { replace_file(included, "[user]\n\tname = Other\n"); }},
        {"an included file removed", [&] { std::filesystem::remove(included); }},
        {"the repository removed", [&] { std::filesystem::rename(repo / ".git", repo / "git"); }},
        {"the repository back", [&] { std::filesystem::rename(repo / "git", repo / ".git"); }},
    };
    int expected = 1;
    for (const auto& [what, change] : changes) {
        change();
        EXPECT_EQ(cache.answer(make, later()), std::to_string(++expected)) << what;
        EXPECT_EQ(cache.answer(make, later()), std::to_string(expected)) << what << ", then kept";
    }
}

TEST(StatusCache, AnAnswerFromAFileChangedJustNowIsMadeAgain) {
    Sandbox sandbox;
    const auto file = sandbox / "recent";
    Sandbox::write_file(file, "x");
    int made = 0;
    const StatusCache::Make make = [&](const StatusCache::Inputs& inputs) {
        inputs({file, sandbox / "missing"});
        return std::to_string(++made);
    };
    StatusCache cache;
    const auto now = StatusCache::Clock::now();
    // The file was written a moment ago, so neither of these two answers is kept. The next one, an
    // hour on, is made as 3 and kept for the call after it.
    EXPECT_EQ(cache.answer(make, now), "1");
    EXPECT_EQ(cache.answer(make, now), "2");
    EXPECT_EQ(cache.answer(make, later()), "3");
    EXPECT_EQ(cache.answer(make, later()), "3");
    // A missing input has a stamp too, and creating the file, even empty, changes it.
    Sandbox::write_file(sandbox / "missing", "");
    EXPECT_EQ(cache.answer(make, later()), "4");
}

}  // namespace
}  // namespace tarvic::dev
