// Origin's side of a fetch from a local path, on the versions of a large file as long histories
// pack them: chains of deltas, some versions with two deltas on them. Each object is made once
// (origin's reader keeps no object of this size, so a version made again from the bottom of its
// chain for every delta would cost the square of the chain), the fetch holds a few versions at
// most, and a delta claiming more than any machine holds is refused at once for that claim.
#include "git/fetch/origin_pack.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/stop_request.h"
#include "git/fetch/checked_packs.h"
#include "git/fetch/fetch.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_test_objects.h"
#include "git/objects/pack_test_entries.h"
#include "git/objects/packed_objects.h"
#include "git/objects/sha1.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "platform/memory.h"
#include "tests/support/peak_memory.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::HandEntry;
using testing::Sandbox;
using testing::shell_quote;

constexpr const char* BRANCH = "artifact/TRV-abc123";
// Larger than any object origin's reader keeps for the reads after it.
constexpr std::size_t SIZE = std::size_t{17} << 20;

// The versions of a large file in origin's pack: the first stored whole, then a level at a time
// a delta on the level before, 7 bytes changed; where `branching`, each level also has a second
// delta on the level before it, 7 other bytes changed, which no delta is on.
struct Versions {
    std::vector<HandEntry> entries;
    std::vector<ObjectId> ids;
};

Versions versions_of(std::size_t levels, bool branching) {
    Versions made;
    std::string level = testing::random_bytes(SIZE);
    std::uint64_t offset = 12;
    std::uint64_t level_at = offset;
    const auto add = [&](const ObjectId& id, std::string bytes) {
        made.ids.push_back(id);
        offset += bytes.size();
        made.entries.push_back({id, std::move(bytes)});
    };
    add(blob_id(level), pack_entry_header(3, SIZE) + testing::deflated(level, 1));
    for (std::size_t k = 1; k < levels; ++k) {
        const std::uint64_t base_at = level_at;
        std::string next = level;
        const std::size_t changed = k * (SIZE / levels);
        next.replace(changed, 7, "LEVEL" + std::to_string(10 + k % 90));
        const std::string delta = testing::replacing_delta(SIZE, changed, next.substr(changed, 7));
        level_at = offset;
        add(blob_id(next), testing::offset_delta_entry(level_at - base_at, delta));
        if (branching) {
            std::string aside = level;
            const std::size_t other = changed + SIZE / (2 * levels);
            aside.replace(other, 7, "ASIDE" + std::to_string(10 + k % 90));
            const std::string aside_delta =
                testing::replacing_delta(SIZE, other, aside.substr(other, 7));
            add(blob_id(aside), testing::offset_delta_entry(offset - base_at, aside_delta));
        }
        level = std::move(next);
    }
    return made;
}

// An origin whose branch holds a commit for each of the blobs `entries` list (in a pack of their
// own, written by hand), each naming its blob as big.bin, and "app", cloned before the branch.
class OriginPackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        origin = sandbox.make_bare("origin.git");
        const fs::path seed = sandbox.make_repository("seed");
        sandbox.git(seed, "remote add origin " + shell_quote(origin.string()));
        sandbox.git(seed, "push -q origin main");
        app = sandbox.clone(origin, "app");
    }

    // The branch's tip.
    std::string branch_naming(const std::vector<HandEntry>& entries,
                              const std::vector<ObjectId>& named) {
        testing::write_hand_pack(origin / "objects", entries);
        std::string commit = sandbox.rev(origin, "main");
        const fs::path listing = sandbox / "tree";
        for (const ObjectId& id : named) {
            Sandbox::write_file(listing, "100644 blob " + id.hex() + "\tbig.bin\n");
            const std::string tree =
                sandbox.git_output(origin, "mktree --missing < " + shell_quote(listing.string()));
            commit = sandbox.git_output(origin, "commit-tree " + tree + " -p " + commit + " -m v");
        }
        sandbox.git(origin, std::string("update-ref refs/heads/") + BRANCH + " " + commit);
        return commit;
    }

    Sandbox sandbox;
    fs::path origin;
    fs::path app;
};

// libgit2's last error message, or none.
std::string last_error() {
    const git_error* error = git_error_last();
    return error != nullptr && error->message != nullptr ? error->message : "";
}

// The bytes origin's readers make while origin's side takes the branch's tip and writes the pack
// of it into "app".
std::uint64_t made_taking(const fs::path& origin, const fs::path& app, const std::string& tip) {
    const auto origin_repository = repo::open(origin);
    const auto local = repo::open(app);
    EXPECT_TRUE(origin_repository.ok() && local.ok());
    if (!origin_repository.ok() || !local.ok()) return 0;
    std::vector<std::shared_ptr<PackedObjects>> readers;
    EXPECT_EQ(install_checked_packs(origin_repository->get(), &readers), 0);
    const StopRequest unasked;
    OriginPack pack(origin_repository->get(), readers, local->get(), unasked);
    git_oid wanted;
    ObjectId::from_hex(tip)->to(wanted);
    EXPECT_EQ(pack.take(wanted), 0) << last_error();
    git_indexer_progress stats{};
    EXPECT_EQ(pack.write(&stats), 0) << last_error();
    std::uint64_t made = 0;
    for (const auto& reader : readers) made += reader->made_bytes();
    return made;
}

TEST_F(OriginPackTest, MakesEachVersionOnceHoweverItsDeltasBranch) {
    const struct {
        const char* name;
        std::size_t levels;
        bool branching;
    } layouts[] = {{"a chain", 8, false}, {"a chain with a second delta on every level", 5, true}};
    const fs::path fresh = sandbox / "fresh";
    fs::copy(app, fresh, fs::copy_options::recursive);
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        fs::remove_all(app);
        fs::copy(fresh, app, fs::copy_options::recursive);
        const Versions versions = versions_of(layout.levels, layout.branching);
        const std::string tip = branch_naming(versions.entries, versions.ids);
        const std::uint64_t made = made_taking(origin, app, tip);
        // Each version once, and the small commits and trees.
        const std::uint64_t once = versions.ids.size() * SIZE;
        EXPECT_GE(made, once);
        EXPECT_LE(made, once + (std::uint64_t{1} << 20)) << "versions made again";
        for (const ObjectId& id : versions.ids) {
            EXPECT_EQ(sandbox.git_output(app, "cat-file -s " + id.hex()), std::to_string(SIZE));
        }
    }
}

// A fetch of the chain peaks at a few versions: origin's side holds the version the next delta
// is made from and the one it makes, and the indexer does as much.
TEST_F(OriginPackTest, AFetchOfAChainHoldsAFewVersions) {
    const Versions versions = versions_of(8, false);
    branch_naming(versions.entries, versions.ids);
    // The memory tests' child of the local origin's tests fetches the same branch.
    const auto peak = tarvic::testing::peak_growth_of("DISABLED_LargeObjectMemoryChild.*",
                                                      {{"TARVIC_PEAK_REPOSITORY", app.string()}});
    if (!peak) GTEST_SKIP() << "the peak memory of a process cannot be reset or read here";
    RecordProperty("peak_chain", std::to_string(*peak));
    for (const ObjectId& id : versions.ids) {
        EXPECT_EQ(sandbox.git_output(app, "cat-file -t " + id.hex()), "blob");
    }
    EXPECT_LE(*peak, 4 * SIZE + (std::size_t{16} << 20)) << "versions of " << SIZE << " bytes";
}

// A blob of 16 MiB of zeros and a delta on it whose 65,536 copies of nearly all of it claim about
// a tebibyte, listed under an id of its own (nothing could hash what it claims): the fetch names
// the claim as the delta's damage at once, whether or not it takes the base too, and keeps
// nothing.
TEST_F(OriginPackTest, ADeltaClaimingMoreThanTheMachineHoldsIsRefusedAtOnce) {
    constexpr std::uint64_t ZEROS = std::uint64_t{16} << 20;
    constexpr std::uint64_t COPIES = 65536;
    constexpr std::uint32_t COPY = 0xffffff;
    if (COPIES * COPY <= platform::physical_memory()) GTEST_SKIP() << "a machine holding a TiB";
    const std::string zeros(ZEROS, '\0');
    std::string delta = testing::delta_size(ZEROS) + testing::delta_size(COPIES * COPY);
    const std::string copy = testing::delta_copy(0, COPY);
    for (std::uint64_t k = 0; k < COPIES; ++k) delta += copy;
    const std::string whole = pack_entry_header(3, ZEROS) + testing::deflated(zeros);
    const ObjectId base = blob_id(zeros);
    const ObjectId claimed = blob_id("a delta claiming more than a machine holds\n");
    const std::vector<HandEntry> entries = {
        {base, whole}, {claimed, testing::offset_delta_entry(whole.size(), delta)}};
    const std::string text = "Cannot read the repository at " + origin.string() + ": object " +
                             claimed.hex() +
                             " is damaged (the delta claims 1099511562240 bytes, more than this "
                             "machine's memory)";
    for (const bool base_taken : {false, true}) {
        SCOPED_TRACE(base_taken ? "its base taken too" : "its base not taken");
        branch_naming(entries, base_taken ? std::vector{base, claimed} : std::vector{claimed});
        const std::string refs = sandbox.git_output(app, "for-each-ref");
        const std::string packs = sandbox.git_output(app, "count-objects -v");
        const DamageWatch watch;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(fetch::fetch_branch(*repo::open(app), "origin", BRANCH, std::nullopt).ok());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        EXPECT_EQ(watch.text(), text);
        EXPECT_EQ(sandbox.git_output(app, "for-each-ref"), refs);
        EXPECT_EQ(sandbox.git_output(app, "count-objects -v"), packs);
    }
}

}  // namespace
}  // namespace tarvic::git
