// A pack written entry by entry into a repository's pack writer is indexed and read back by git:
// an entry copied as another pack stores it, deltas named by their base's place (one far enough
// back for its distance to take two bytes) and by the id of a base written after them, and an
// object deflated whole.
#include "git/fetch/pack_writer.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "git/fetch/write_pack_fixture.h"
#include "git/objects/loose_test_objects.h"
#include "git/objects/pack_test_entries.h"
#include "git/objects/sha1.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

TEST(PackWriter, WritesAPackGitReads) {
    Sandbox sandbox;
    const auto app = sandbox.make_repository("app");
    // Long enough that the distance back to it takes two bytes.
    const std::string base = std::string(199, 'b') + "\n";
    const std::string near = base.substr(0, 100) + "near\n";
    const std::string later = "written after the delta on it\n";
    const std::string far = later.substr(0, 8) + "far\n";
    const std::string alone = "deflated here\n";
    const Repository repository = *repo::open(app);
    const testing::WritePack written = testing::open_write_pack(repository.get());
    ASSERT_NE(written.writer, nullptr);
    git_indexer_progress stats{};
    PackWriter pack(written.writer.get(), &stats, 5);
    const std::uint64_t base_at = pack.offset();
    ASSERT_EQ(base_at, 12u);
    // As a pack stores a blob: its header and its stream.
    ASSERT_EQ(pack.stored(pack_entry_header(3, base.size()) + testing::deflated(base)), 0);
    const std::string near_delta = testing::delta_of(base.size(), near.size(), 100, "near\n");
    ASSERT_EQ(pack.delta_at(base_at, near_delta.size(), testing::deflated(near_delta)), 0);
    const std::string far_delta = testing::delta_of(later.size(), far.size(), 8, "far\n");
    ASSERT_EQ(pack.delta_on(blob_id(later), far_delta.size(), testing::deflated(far_delta)), 0);
    ASSERT_EQ(pack.whole(3, later), 0);
    ASSERT_EQ(pack.whole(3, alone), 0);
    ASSERT_EQ(pack.finish(), 0);
    EXPECT_EQ(stats.indexed_objects, 5u);
    for (const std::string& content : {base, near, later, far, alone}) {
        EXPECT_EQ(sandbox.git_output(app, "cat-file blob " + blob_id(content).hex()) + "\n",
                  content);
    }
    sandbox.git(app, "fsck --no-dangling --strict");
}

}  // namespace
}  // namespace tarvic::git
