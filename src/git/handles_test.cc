// Tests that a dropped repository releases what it opened.
#include "git/handles.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

// How many of this process's open files are packs of objects.
int open_packs() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.extension() == ".pack") ++count;
    }
    return count;
}

// Opens the repository at DIR, reads its HEAD commit (from its pack) and drops the handle.
void read_head_and_drop(const std::filesystem::path& dir) {
    auto repository = repo::open(dir);
    ASSERT_TRUE(repository.ok());
    git_oid head;
    ASSERT_EQ(git_reference_name_to_id(&head, repository->get(), "HEAD"), 0);
    git_commit* commit = nullptr;
    ASSERT_EQ(git_commit_lookup(&commit, repository->get(), &head), 0);
    git_commit_free(commit);
}

TEST(RepositoryHandle, ADroppedRepositoryClosesItsPack) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "repack -a -d -q");
    const int before = open_packs();

    read_head_and_drop(dir);
    EXPECT_EQ(open_packs(), before);
}

}  // namespace
}  // namespace tarvic::git
