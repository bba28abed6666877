// Received packs whose deltas make big objects: a long chain of versions of a big file branching
// at every level keeps its bases within the resolution's bound and makes each object once, by
// itself and through a fetch from either origin; a delta claiming more than the machine's memory
// is refused before anything of it is made; and a stop reaches the making of a large object.
#include <fcntl.h>
#include <git2.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "git/fetch/delta_chain_packs.h"
#include "git/fetch/fetch.h"
#include "git/fetch/pack_index_file.h"
#include "git/fetch/pack_indexer.h"
#include "git/objects/damage_watch.h"
#include "git/objects/pack_index.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "platform/fd.h"
#include "platform/memory.h"
#include "tests/support/git_http_server.h"
#include "tests/support/peak_memory.h"

namespace tarvic::git::delta_chain_test {
namespace {

namespace fs = std::filesystem;
using testing::BranchingChain;
using testing::copied;
using testing::PackBytes;
using testing::Sandbox;
using testing::shell_quote;

constexpr std::size_t MIB = std::size_t{1} << 20;
constexpr const char* BRANCH = "artifact/TRV-abc123";
const std::string HUGE_CLAIM =
    "the delta claims 1099511627776 bytes, more than this machine's memory";

// An object database of no object, for packs whose bases are all inside them.
struct EmptyOdb {
    git_odb* odb = nullptr;
    EmptyOdb() {
        ensure_initialized();
        git_odb_new(&odb);
    }
    ~EmptyOdb() { git_odb_free(odb); }
    EmptyOdb(const EmptyOdb&) = delete;
    EmptyOdb& operator=(const EmptyOdb&) = delete;
};

// An indexer of packs into `folder`, given a pack's bytes in pieces of `piece`.
struct Indexing {
    EmptyOdb empty;
    std::unique_ptr<PackIndexer> indexer;
    git_indexer_progress stats{};

    Indexing(const fs::path& folder, const PackIndexer::Options& options) {
        fs::create_directories(folder);
        auto opened = PackIndexer::open(folder, empty.odb, options);
        if (opened.ok()) indexer = std::move(*opened);
    }

    Result<void, IndexFailure> append(std::string_view pack, std::size_t piece) {
        if (!indexer) return err(IndexFailure{IndexFailure::Kind::Here, "not opened"});
        for (std::size_t at = 0; at < pack.size(); at += piece) {
            auto appended = indexer->append(pack.substr(at, piece), stats);
            if (!appended.ok()) return appended;
        }
        return Ok{};
    }

    Result<void, IndexFailure> run(std::string_view pack, std::size_t piece = SIZE_MAX) {
        auto appended = append(pack, piece);
        return appended.ok() ? indexer->commit(stats) : appended;
    }
};

// Each row a chain of 32 versions of a file of 1.5 MiB, branching at every level, resolved with a
// bound of three versions: whatever order its deltas come in and however they name their bases,
// the resolution holds at most its bound, the base in use and the object it makes. Where they
// name their bases by offset, the side deltas are made before the chain goes on, so that a base
// is let go as its chain moves up and none is made again; named by id, which deltas lie above
// which is learnt only as they are made, and bases are let go and made again within the bound.
TEST(DeltaChains, HoldTheirBasesWithinTheBound) {
    constexpr std::size_t SIZE = 3 * MIB / 2;
    constexpr int LEVELS = 32;
    const struct {
        const char* name;
        BranchingChain::Order order;
        bool by_offset;
    } cases[] = {
        {"by offset, the next version first", BranchingChain::Order::NextFirst, true},
        {"by offset, the side version first", BranchingChain::Order::SideFirst, true},
        {"by id, the next version first", BranchingChain::Order::NextFirst, false},
    };
    Sandbox sandbox;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BranchingChain chain(SIZE, LEVELS, c.order, c.by_offset);
        ResolutionCounts counts;
        PackIndexer::Options options;
        options.base_bound = 3 * SIZE;
        options.counts = &counts;
        const fs::path folder = sandbox / "pack";
        Indexing indexing(folder, options);
        const auto done = indexing.run(chain.pack);
        ASSERT_TRUE(done.ok()) << done.error().text;
        const std::string name = (folder / indexing.indexer->name()).string();
        const std::string index = Sandbox::read_file(name + ".idx");
        const auto read = PackIndex::read(index, Sandbox::read_file(name + ".pack"));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->count(), 1u + 2 * LEVELS);
        for (const auto* ids : {&chain.versions, &chain.sides}) {
            for (const ObjectId& id : *ids) EXPECT_TRUE(read->find(id.bytes.data())) << id.hex();
        }
        EXPECT_LE(counts.peak_held, options.base_bound + 2 * SIZE + MIB);
        if (c.by_offset) {
            EXPECT_EQ(counts.made_again, 0u);
        }
        fs::remove_all(folder);
    }
}

// An origin whose artifact branch brings the versions of a file of `size` bytes in `levels`
// commits, the side versions beside them (side.bin), as one pack that holds them in a branching
// chain; "app", cloned before, holds main alone.
struct ChainOrigin {
    Sandbox sandbox;
    fs::path origin = sandbox.make_bare("origin.git");
    fs::path app;

    // The pack `pack` of the objects `objects` put into origin's pack folder as it is, with its
    // index (written here: git's index-pack would make each object again).
    void add_pack(const std::string& pack, std::vector<IndexedObject> objects) {
        std::sort(objects.begin(), objects.end(),
                  [](const auto& a, const auto& b) { return a.id.bytes < b.id.bytes; });
        std::array<std::uint8_t, 20> checksum{};
        std::memcpy(checksum.data(), pack.data() + pack.size() - checksum.size(), checksum.size());
        const std::string named =
            (origin / "objects" / "pack" / ("pack-" + ObjectId{checksum}.hex())).string();
        Sandbox::write_file(named + ".pack", pack);
        auto index = platform::open_fd(named + ".idx", O_WRONLY | O_CREAT | O_EXCL, 0444);
        ASSERT_TRUE(index.ok());
        ASSERT_TRUE(write_pack_index(index->get(), objects, checksum).ok());
    }

    // The artifact branch made of commits on main whose files are those named, one commit per
    // element: each path with the id of its blob, which origin holds.
    void commit(const std::vector<std::vector<std::pair<std::string, ObjectId>>>& commits) {
        std::string stream;
        for (std::size_t i = 0; i < commits.size(); ++i) {
            const std::string message = "version " + std::to_string(i);
            stream += std::string("commit refs/heads/") + BRANCH +
                      "\ncommitter Test <test@example.com> 1700000000 +0000\ndata " +
                      std::to_string(message.size()) + "\n" + message + "\n";
            if (i == 0) stream += "from refs/heads/main\n";
            for (const auto& [path, id] : commits[i]) {
                stream += "M 100644 " + id.hex() + " " + path + "\n";
            }
        }
        const fs::path file = sandbox / "commits.stream";
        Sandbox::write_file(file, stream);
        sandbox.git(origin, "fast-import --quiet < " + shell_quote(file.string()));
        fs::remove(file);
    }

    ChainOrigin() {
        const fs::path seed = sandbox.make_repository("seed");
        sandbox.git(seed, "push -q " + shell_quote(origin.string()) + " main");
        app = sandbox.clone(origin, "app");
        // git's upload-pack sends chains of deltas up to this deep as they are stored.
        sandbox.git(origin, "config pack.depth 4095");
    }
};

// A chain of 60 versions of a file of 3 MiB, branching at every level, fetched afresh from
// origin's path and over smart HTTP: the fetch holds at most the resolution's bound and a few
// versions, where holding each base of the chain would take 180 MiB.
TEST(DeltaChains, ArriveWithinTheBoundFromEitherOrigin) {
    constexpr std::size_t SIZE = 3 * MIB;
    constexpr int LEVELS = 60;
    ChainOrigin made;
    Sandbox& sandbox = made.sandbox;
    const BranchingChain chain(SIZE, LEVELS, BranchingChain::Order::NextFirst, true);
    made.add_pack(chain.pack, chain.objects);
    std::vector<std::vector<std::pair<std::string, ObjectId>>> commits;
    for (int level = 0; level <= LEVELS; ++level) {
        commits.push_back({{"big.bin", chain.versions[level]}});
        if (level > 0) commits.back().emplace_back("side.bin", chain.sides[level - 1]);
    }
    made.commit(commits);
    const std::string tip = sandbox.rev(made.origin, BRANCH);
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, sandbox.root());
    ASSERT_TRUE(server.started());
    const fs::path fresh = sandbox / "fresh";
    fs::copy(made.app, fresh, fs::copy_options::recursive);
    for (const std::string& url : {made.origin.string(), server.url("origin.git")}) {
        SCOPED_TRACE(url);
        fs::remove_all(made.app);
        fs::copy(fresh, made.app, fs::copy_options::recursive);
        sandbox.git(made.app, "remote set-url origin " + shell_quote(url));
        const auto peak = tarvic::testing::peak_growth_of(
            "DISABLED_LargeObjectMemoryChild.*", {{"TARVIC_PEAK_REPOSITORY", made.app.string()}});
        if (!peak) GTEST_SKIP() << "the peak memory of a process cannot be reset or read here";
        RecordProperty(url == made.origin.string() ? "peak_chain_local" : "peak_chain_http",
                       std::to_string(*peak));
        EXPECT_EQ(sandbox.rev(made.app, std::string("origin/") + BRANCH), tip);
        EXPECT_EQ(sandbox.git_output(made.app, "cat-file -t " + chain.versions.back().hex()),
                  "blob");
        EXPECT_LE(*peak, DeltaResolution::DEFAULT_BASE_BOUND + 4 * SIZE + 16 * MIB);
    }
}

// A pack of a few kibibytes whose delta claims an object of 1 TiB is damage, answered at once
// whether it arrives whole or in pieces, without its object made or hashed.
TEST(DeltaChains, AHugeClaimIsDamage) {
    const std::string pack = testing::HugeClaim().pack;
    ASSERT_LT(pack.size(), 64 * 1024u);
    Sandbox sandbox;
    for (const std::size_t piece : {SIZE_MAX, std::size_t{1000}}) {
        SCOPED_TRACE(piece);
        const fs::path folder = sandbox / "pack";
        Indexing indexing(folder, {});
        const auto done = indexing.run(pack, piece);
        indexing.indexer.reset();
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().kind, IndexFailure::Kind::Damage);
        EXPECT_EQ(done.error().text, HUGE_CLAIM);
        EXPECT_TRUE(fs::is_empty(folder));
        fs::remove_all(folder);
    }
}

// The same pack sent by origin over smart HTTP (which git's upload-pack copies as stored): the
// fetch ends with the pack's damage and moves nothing.
TEST(DeltaChains, AHugeClaimEndsTheFetch) {
    ChainOrigin made;
    Sandbox& sandbox = made.sandbox;
    const testing::HugeClaim huge;
    made.add_pack(huge.pack, huge.objects);
    made.commit({{{"zeros.bin", huge.objects[0].id}, {"huge.bin", huge.objects[1].id}}});
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, sandbox.root());
    ASSERT_TRUE(server.started());
    const std::string url = server.url("origin.git");
    sandbox.git(made.app, "remote set-url origin " + shell_quote(url));
    const std::string refs = sandbox.git_output(made.app, "for-each-ref");
    const DamageWatch watch;
    auto repository = repo::open(made.app);
    ASSERT_TRUE(repository.ok());
    EXPECT_FALSE(fetch::fetch_branch(*repository, "origin", BRANCH, std::nullopt).ok());
    EXPECT_EQ(watch.text(), "Cannot read the repository at " + url +
                                ": the pack it sent is damaged (" + HUGE_CLAIM + ")");
    EXPECT_EQ(sandbox.git_output(made.app, "for-each-ref"), refs);
}

// A stop asked for while a large object is made reaches it within a second: one hashed as its
// delta copies it (no delta is made of it), and one made whole (a delta is made of it).
TEST(DeltaChains, AStopReachesTheMakingOfALargeObject) {
    const std::uint64_t memory = platform::physical_memory();
    const struct {
        const char* name;
        std::uint64_t claimed;
        bool based_on;
    } cases[] = {
        {"hashed as it is copied",
         std::min<std::uint64_t>(std::uint64_t{4} << 30, memory / 2) / (8 * MIB) * (8 * MIB),
         false},
        {"made whole", 512 * MIB, true},
    };
    Sandbox sandbox;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zeros(16 * MIB, '\0');
        std::string delta = testing::delta_size(zeros.size()) + testing::delta_size(c.claimed);
        for (std::uint64_t made = 0; made < c.claimed; made += 8 * MIB) {
            delta += copied(0, 8 * MIB);
        }
        PackBytes bytes;
        const std::uint64_t base = bytes.whole(3, zeros);
        const std::uint64_t large = bytes.delta_at(base, delta);
        if (c.based_on) {
            bytes.delta_at(large,
                           testing::delta_size(c.claimed) + testing::delta_size(7) + copied(0, 7));
        }
        const std::string pack = bytes.finish();
        struct Watch {
            std::mutex mutex;
            std::condition_variable changed;
            bool making = false;
            bool stop = false;
            bool done = false;
        } watch;
        PackIndexer::Options options;
        options.payload = &watch;
        options.progress = [](const git_indexer_progress* stats, void* payload) {
            auto& seen = *static_cast<Watch*>(payload);
            const std::lock_guard lock(seen.mutex);
            // The pack is whole (its deltas counted) and no delta is made yet.
            if (stats->total_deltas > 0 && stats->indexed_deltas == 0) seen.making = true;
            seen.changed.notify_all();
            return seen.stop ? -7 : 0;
        };
        Indexing indexing(sandbox / "pack", options);
        ASSERT_TRUE(indexing.append(pack, SIZE_MAX).ok());
        Result<void, IndexFailure> done = Ok{};
        std::thread committing([&] {
            done = indexing.indexer->commit(indexing.stats);
            const std::lock_guard lock(watch.mutex);
            watch.done = true;
            watch.changed.notify_all();
        });
        std::unique_lock lock(watch.mutex);
        const bool making = watch.changed.wait_for(lock, std::chrono::seconds(60),
                                                   [&] { return watch.making || watch.done; });
        watch.stop = true;
        const auto asked = std::chrono::steady_clock::now();
        watch.changed.wait_for(lock, std::chrono::seconds(120), [&] { return watch.done; });
        const auto answered = std::chrono::steady_clock::now();
        lock.unlock();
        committing.join();
        ASSERT_TRUE(making);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().kind, IndexFailure::Kind::Stopped);
        EXPECT_EQ(done.error().code, -7);
        EXPECT_LT(answered - asked, std::chrono::seconds(1));
        fs::remove_all(sandbox / "pack");
    }
}

}  // namespace
}  // namespace tarvic::git::delta_chain_test
