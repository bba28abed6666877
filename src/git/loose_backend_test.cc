// The strict loose reader behind every repository handle, on real repositories whose loose
// objects are damaged as a crash or a full disk leaves them: every kind of lookup ends with the
// damage named, an absent object stays "not found", and the command's watch learns of it.
#include "git/loose_backend.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "git/damage_watch.h"
#include "git/diff/workers.h"
#include "git/errors.h"
#include "git/loose_test_objects.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::deflated;
using testing::Sandbox;

using OdbPtr = std::unique_ptr<git_odb, void (*)(git_odb*)>;

// Binary mode keeps the compressed bytes unchanged. A file that cannot be opened gives an empty
// string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the (read-only) object file with `bytes`.
void rewrite(const fs::path& path, const std::string& bytes) {
    // Git writes loose objects read-only, so opening the file for writing could fail, while
    // removing it needs write permission only on its folder.
    fs::remove(path);
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a handle reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Damage {
    const char* name;
    // Takes the intact file as stored, still compressed, and returns the bytes to put in its
    // place. A plain function pointer is enough because the lambdas in the table capture nothing.
    std::string (*made)(const std::string& whole);
    const char* reason;
};

// The rows that build an object pass the length 13 because the header ends in a NUL, at which a
// plain C string would stop: "blob 3" and the NUL are 7 bytes, "hello" and its newline 6. The
// claim of 3 is thus too small and 9 too large. "howdy" has a correct header and size, so only
// hashing the content against the id can expose it.
const Damage DAMAGES[] = {
    {"cut in half", [](const std::string& whole) { return whole.substr(0, whole.size() / 2); },
     "its stream ends early"},
    {"a byte flipped",
     [](const std::string& whole) {
         std::string flipped = whole;
         // XOR with 0x10 turns over exactly one bit, so the byte is sure to change while the file
         // keeps its length.
         flipped[flipped.size() / 2] ^= 0x10;
         return flipped;
     },
     "its stream is corrupt"},
    {"a header claiming too few bytes",
     [](const std::string&) { return deflated(std::string("blob 3\0hello\n", 13)); },
     "it holds more bytes than its header claims"},
    {"a header claiming too many bytes",
     [](const std::string&) { return deflated(std::string("blob 9\0hello\n", 13)); },
     "it holds fewer bytes than its header claims"},
    {"a wrong type word",
     [](const std::string&) { return deflated(std::string("blub 6\0hello\n", 13)); },
     "its header names no object type"},
    {"garbage after the stream", [](const std::string& whole) { return whole + "garbage"; },
     "data follows the end of its stream"},
    {"another object's content",
     [](const std::string&) { return deflated(std::string("blob 6\0howdy\n", 13)); },
     "its content does not match its id"},
};

class LooseBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The watch test compares this path as text, so symlinks in it are resolved first.
        m_dir = fs::canonical(m_sandbox.make_repository("app"));
        m_hex = m_sandbox.git_output(m_dir, "rev-parse HEAD:README.md");
        // A loose object lies in a folder named by the first two hex digits of its id, in a file
        // named by the rest.
        m_file = m_dir / ".git" / "objects" / m_hex.substr(0, 2) / m_hex.substr(2);
        ASSERT_TRUE(fs::exists(m_file));
        git_oid_fromstr(&m_id, m_hex.c_str());
    }

    std::string damaged_text(const char* reason) const {
        return "object " + m_hex + " is damaged (" + reason + ")";
    }

    Sandbox m_sandbox;
    fs::path m_dir;
    std::string m_hex;
    fs::path m_file;
    git_oid m_id{};
};

TEST_F(LooseBackendTest, EveryLookupOfADamagedObjectNamesTheDamage) {
    const std::string whole = read_bytes(m_file);
    for (const Damage& damage : DAMAGES) {
        SCOPED_TRACE(damage.name);
        rewrite(m_file, damage.made(whole));
        // A new handle for each kind of damage keeps an object cached by an earlier one from
        // answering the lookup.
        auto repository = repo::open(m_dir);
        ASSERT_TRUE(repository.ok());
        const std::string expected = damaged_text(damage.reason);

        git_blob* blob = nullptr;
        int code = git_blob_lookup(&blob, repository->get(), &m_id);
        ASSERT_LT(code, 0);
        // The error is read before the next libgit2 call, which could replace it.
        EXPECT_EQ(last_error(code).text(), expected);
        EXPECT_TRUE(is_damaged_object(last_error(code)));

        git_odb* raw = nullptr;
        ASSERT_EQ(git_repository_odb(&raw, repository->get()), 0);
        // git_repository_odb hands out a counted reference that the caller must free. Declared
        // after the repository, this one is released before it.
        const OdbPtr odb(raw, git_odb_free);
        std::size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        // Asking only for size and type must fail as well, even for "howdy", whose header is right
        // in itself. The reader therefore has to check the content before it answers.
        code = git_odb_read_header(&size, &type, odb.get(), &m_id);
        ASSERT_LT(code, 0);
        EXPECT_EQ(last_error(code).text(), expected);

        git_odb_object* object = nullptr;
        // Only the first 7 hex digits of the id count here, so the object is found by its
        // abbreviated name.
        code = git_odb_read_prefix(&object, odb.get(), &m_id, 7);
        ASSERT_LT(code, 0);
        EXPECT_EQ(last_error(code).text(), expected);

        // Present, though damaged: not "not found".
        EXPECT_EQ(git_odb_exists(odb.get(), &m_id), 1);
        // Starts zeroed, so the comparison below holds only if the 7 digits were expanded to the
        // full id.
        git_oid found{};
        EXPECT_EQ(git_odb_exists_prefix(&found, odb.get(), &m_id, 7), 0);
        EXPECT_EQ(git_oid_cmp(&found, &m_id), 0);
    }
}

TEST_F(LooseBackendTest, AnAbsentObjectStaysNotFoundAndUnwatched) {
    fs::remove(m_file);
    const DamageWatch watch;
    auto repository = repo::open(m_dir);
    ASSERT_TRUE(repository.ok());
    git_blob* blob = nullptr;
    EXPECT_EQ(git_blob_lookup(&blob, repository->get(), &m_id), GIT_ENOTFOUND);
    EXPECT_EQ(watch.text(), std::nullopt);
}

TEST_F(LooseBackendTest, WholeAndPackedObjectsReadAsBefore) {
    // Opens its own handle on each call, so the second run sees the repacked store. A failed
    // ASSERT leaves only this lambda, and the test goes on after it.
    const auto check = [&] {
        auto repository = repo::open(m_dir);
        ASSERT_TRUE(repository.ok());
        git_blob* raw = nullptr;
        ASSERT_EQ(git_blob_lookup(&raw, repository->get(), &m_id), 0);
        const std::unique_ptr<git_blob, void (*)(git_blob*)> blob(raw, git_blob_free);
        EXPECT_EQ(std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                              git_blob_rawsize(blob.get())),
                  "hello\n");
        git_odb_object* object = nullptr;
        git_odb* odb = nullptr;
        ASSERT_EQ(git_repository_odb(&odb, repository->get()), 0);
        ASSERT_EQ(git_odb_read_prefix(&object, odb, &m_id, 7), 0);
        EXPECT_EQ(git_odb_object_size(object), 6u);
        git_odb_object_free(object);
        git_odb_free(odb);
    };
    check();
    // Moves the reachable objects into one pack. Once the loose copy is confirmed gone, the second
    // check can be served only from that pack.
    m_sandbox.git(m_dir, "repack -q -a -d");
    m_sandbox.git(m_dir, "prune-packed");
    ASSERT_FALSE(fs::exists(m_file));
    check();
}

TEST_F(LooseBackendTest, TheWatchNamesTheRepositoryAlsoForWorkOnAnotherThread) {
    // Ten bytes keep the start of the compressed stream but not its end.
    rewrite(m_file, read_bytes(m_file).substr(0, 10));
    const std::string expected = "Cannot read the repository at " + m_dir.string() + ": " +
                                 damaged_text("its stream ends early");
    {
        // The inner scope ends this watch before the second is made, so the later text must come
        // from the worker's lookup.
        const DamageWatch watch;
        auto repository = repo::open(m_dir);
        ASSERT_TRUE(repository.ok());
        git_blob* blob = nullptr;
        EXPECT_LT(git_blob_lookup(&blob, repository->get(), &m_id), 0);
        EXPECT_EQ(watch.text(), expected);
    }
    const DamageWatch watch;
    {
        diff::Workers workers(1);
        auto job = workers.start([&] {
            auto repository = repo::open(m_dir);
            git_blob* blob = nullptr;
            // The lookup's code is dropped on purpose, as the watch is what is tested. If the open
            // fails, no lookup runs and the comparison at the end fails.
            if (repository.ok()) (void)git_blob_lookup(&blob, repository->get(), &m_id);
        });
        // Waiting comes before the watch is read, so the lookup is over by then. The job counts as
        // successful although its lookup failed.
        EXPECT_TRUE(job->wait());
    }
    EXPECT_EQ(watch.text(), expected);
}

TEST_F(LooseBackendTest, AnAlternateIsReadStrictlyToo) {
    const fs::path borrower = m_sandbox / "borrower";
    // A shared clone copies no objects but lists the main repository's object folder in its
    // alternates file, so the blob exists only there.
    m_sandbox.git(m_sandbox.root(),
                  "clone -q --shared " + testing::shell_quote(m_dir.string()) + " borrower");
    ASSERT_TRUE(fs::exists(borrower / ".git" / "objects" / "info" / "alternates"));
    // Damaged only after the clone, whose checkout still needs to read the whole blob.
    rewrite(m_file, read_bytes(m_file).substr(0, 10));
    auto repository = repo::open(borrower);
    ASSERT_TRUE(repository.ok());
    git_blob* blob = nullptr;
    const int code = git_blob_lookup(&blob, repository->get(), &m_id);
    ASSERT_LT(code, 0);
    EXPECT_EQ(last_error(code).text(), damaged_text("its stream ends early"));
}

}  // namespace
}  // namespace tarvic::git
