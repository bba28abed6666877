// The artifact's lock on a real repository: the new lock files that takes cut off between making
// and placing one left are removed by the next take of that artifact, where no live take is
// making them.
#include "git/recovery/artifact_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "git/repo.h"
#include "git/test_repo.h"
#include "platform/fd.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Sandbox;

TEST(ArtifactLockTest, NewFilesTakesCutOffLeftGoWithTheNextTake) {
    Sandbox sandbox;
    const fs::path app = sandbox.make_repository("app");
    const fs::path folder = app / ".git" / "tarvic-locks";
    fs::create_directories(folder);
    const struct {
        const char* name;
        const char* text;
        std::chrono::hours age;
        // A take still making it holds it.
        bool held;
        bool removed;
    } cases[] = {
        // Cut off once written, before it was placed.
        {"DEMO-a1.new-Ab3dE9", "sync", 0h, false, true},
        // Cut off before it was written, long ago.
        {"DEMO-a1.new-Zz0000", "", 1h, false, true},
        // Empty and just made: its maker may not hold it yet.
        {"DEMO-a1.new-Yy1111", "", 0h, false, false},
        {"DEMO-a1.new-Xx2222", "commit", 0h, true, false},
        // Another artifact's, and names no take makes.
        {"DEMO-a2.new-Ww3333", "sync", 1h, false, false},
        {"DEMO-a1.new-Vv444", "sync", 1h, false, false},
        {"DEMO-a1.new-Uu5555.x", "sync", 1h, false, false},
        {"DEMO-a1.tmp-Tt6666", "sync", 1h, false, false},
    };
    std::vector<platform::Fd> makers;
    for (const auto& c : cases) {
        const fs::path file = folder / c.name;
        Sandbox::write_file(file, c.text);
        if (c.age > 0h) testing::set_time(file, c.age);
        if (!c.held) continue;
        auto maker = platform::open_fd(file, O_RDONLY);
        ASSERT_TRUE(maker.ok());
        ASSERT_EQ(::flock(maker->get(), LOCK_EX | LOCK_NB), 0);
        makers.push_back(std::move(maker).value());
    }
    const auto repository = repo::open(app);
    ASSERT_TRUE(repository.ok());
    {
        auto taken = ArtifactLock::take(*repository, "DEMO-a1", artifact_command::SYNC);
        ASSERT_TRUE(taken.ok()) << taken.error().debug_form();
        for (const auto& c : cases) {
            EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(folder / "DEMO-a1"));
}

}  // namespace
}  // namespace tarvic::git
