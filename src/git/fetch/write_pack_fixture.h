// A pack written into a repository's object database as a fetch writes one, for the tests of what
// takes it: libgit2's pack writer of the database (the quarantine's, where one is open).
#pragma once

#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <gtest/gtest.h>

#include <memory>

namespace tarvic::git::testing {

struct WritePack {
    std::unique_ptr<git_odb, void (*)(git_odb*)> odb{nullptr, git_odb_free};
    std::unique_ptr<git_odb_writepack, void (*)(git_odb_writepack*)> writer{
        nullptr, [](git_odb_writepack* writing) { writing->free(writing); }};
};

// The pack writer of the object database of `repository`; empty where it cannot be had.
inline WritePack open_write_pack(git_repository* repository) {
    WritePack pack;
    git_odb* odb = nullptr;
    EXPECT_EQ(git_repository_odb(&odb, repository), 0);
    pack.odb.reset(odb);
    git_odb_writepack* writer = nullptr;
    if (odb != nullptr) {
        EXPECT_EQ(git_odb_write_pack(&writer, odb, nullptr, nullptr), 0);
    }
    pack.writer.reset(writer);
    return pack;
}

}  // namespace tarvic::git::testing
