// The strict loose reader behind every repository handle, on real repositories whose loose
// objects are damaged as a crash or a full disk leaves them: every kind of lookup ends with the
// damage named, an absent object stays "not found", and the command's watch learns of it.
#include "git/objects/loose_backend.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "git/diff/workers.h"
#include "git/errors.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_test_objects.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "tests/support/peak_memory.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::deflated;
using testing::rewrite;
using testing::Sandbox;

using OdbPtr = std::unique_ptr<git_odb, void (*)(git_odb*)>;

// The fixture makes a repository whose README.md blob lies in a loose file. The tests overwrite,
// remove or date back that file, open a handle through repo::open and then call libgit2 itself, so
// the strict reader is reached by the same way as in the program. DAMAGES pairs each way to spoil
// the file with the reason the error must give. A DamageWatch has to stand before the lookup it is
// to hear of. The memory test runs its measurement as a separate test in a fresh process, so that
// earlier tests do not count towards the peak.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How an object file is damaged, and where: in its header, which every lookup finds, or past it,
// which a read of the header alone does not reach.
enum class Where { Header, PastHeader };

// The object database of `repository`.
OdbPtr odb_of(const Repository& repository) {
    // git_repository_odb hands out a reference of the caller's own, which the returned pointer
    // gives back; the handle keeps its own.
    git_odb* raw = nullptr;
    EXPECT_EQ(git_repository_odb(&raw, repository.get()), 0);
    return OdbPtr(raw, git_odb_free);
}

// Thirty days, or 720 hours: far more than a file system's rounding of times or a slow test run
// could account for.
const std::chrono::hours MONTH(24 * 30);

// Dates the file a month back; the time it now has.
fs::file_time_type backdated(const fs::path& file) {
    const auto time = fs::file_time_type::clock::now() - MONTH;
    fs::last_write_time(file, time);
    return time;
}

// Whether the file's time is now (within a day), not a month back.
bool freshened(const fs::path& file, fs::file_time_type backdated_to) {
    // An untouched file still has the time backdated_to, while the bound lies 720 - 24 = 696 hours
    // later, one day before the moment of backdating. A file touched during the test is past it.
    return fs::last_write_time(file) > backdated_to + MONTH - std::chrono::hours(24);
}

// One row of the table: made gets the bytes of the whole file and returns those to write in their
// place, and reason is the text expected between the parentheses of the error. made is a plain
// function pointer, so a row's lambda cannot capture anything.
struct Damage {
    const char* name;
    std::string (*made)(const std::string& whole);
    const char* reason;
    Where where;
};

// The object under test is the blob "hello\n" of 6 bytes. The rows that build a new object pass
// the length 13 (6 for "blob 6", 1 for the zero byte, 6 for the content), because a string made
// from the literal alone would end at the zero byte.
const Damage DAMAGES[] = {
    {"cut in half", [](const std::string& whole) { return whole.substr(0, whole.size() / 2); },
     "its stream ends early", Where::PastHeader},
    {"a byte flipped",
     [](const std::string& whole) {
         std::string flipped = whole;
         // Changes one bit and keeps the length, so this file differs from the whole one in
         // content alone.
         flipped[flipped.size() / 2] ^= 0x10;
         return flipped;
     },
     "its stream is corrupt", Where::Header},
    {"a header claiming too few bytes",
     [](const std::string&) { return deflated(std::string("blob 3\0hello\n", 13)); },
     "it holds more bytes than its header claims", Where::Header},
    {"a header claiming too many bytes",
     [](const std::string&) { return deflated(std::string("blob 9\0hello\n", 13)); },
     "it holds fewer bytes than its header claims", Where::Header},
    {"a wrong type word",
     [](const std::string&) { return deflated(std::string("blub 6\0hello\n", 13)); },
     "its header names no object type", Where::Header},
    {"garbage after the stream", [](const std::string& whole) { return whole + "garbage"; },
     "data follows the end of its stream", Where::PastHeader},
    {"another object's content",
     [](const std::string&) { return deflated(std::string("blob 6\0howdy\n", 13)); },
     "its content does not match its id", Where::PastHeader},
};

class LooseBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Made canonical because the watch's text names the working directory as libgit2 resolves
        // it; with a symbolic link in the sandbox's path, the comparison with m_dir would fail.
        m_dir = fs::canonical(m_sandbox.make_repository("app"));
        m_hex = m_sandbox.git_output(m_dir, "rev-parse HEAD:README.md");
        // A loose object's file is named by its id: the first two digits are the folder, the rest
        // the file.
        m_file = m_dir / ".git" / "objects" / m_hex.substr(0, 2) / m_hex.substr(2);
        // The tests work on this file, so a blob stored in a pack instead would leave them nothing
        // to damage.
        ASSERT_TRUE(fs::exists(m_file));
        git_oid_fromstr(&m_id, m_hex.c_str());
    }

    std::string damaged_text(const char* reason) const {
        // Spelled out here instead of calling damaged_object_message, so that a change to that
        // wording shows up as a failure.
        return "object " + m_hex + " is damaged (" + reason + ")";
    }

    Sandbox m_sandbox;
    fs::path m_dir;
    std::string m_hex;
    fs::path m_file;
    git_oid m_id{};
};

TEST_F(LooseBackendTest, EveryLookupOfADamagedObjectNamesTheDamage) {
    // Kept from before the first round, so that each row damages the whole file and not what the
    // row before it left.
    const std::string whole = read_bytes(m_file);
    for (const Damage& damage : DAMAGES) {
        SCOPED_TRACE(damage.name);
        rewrite(m_file, damage.made(whole));
        auto repository = repo::open(m_dir);
        ASSERT_TRUE(repository.ok());
        const std::string expected = damaged_text(damage.reason);

        // Goes through read_object, which reads the content to its end and so meets the damage of
        // both kinds, in the header and past it.
        git_blob* blob = nullptr;
        int code = git_blob_lookup(&blob, repository->get(), &m_id);
        ASSERT_LT(code, 0);
        EXPECT_EQ(last_error(code).text(), expected);
        EXPECT_TRUE(is_damaged_object(last_error(code)));

        git_odb* raw = nullptr;
        ASSERT_EQ(git_repository_odb(&raw, repository->get()), 0);
        const OdbPtr odb(raw, git_odb_free);
        std::size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        code = git_odb_read_header(&size, &type, odb.get(), &m_id);
        if (damage.where == Where::Header) {
            ASSERT_LT(code, 0);
            EXPECT_EQ(last_error(code).text(), expected);
        } else {
            // The header as it claims, as libgit2's own reader of headers reads it.
            ASSERT_EQ(code, 0);
            // The cut file and the one with garbage keep the original header, and the "howdy"
            // object claims 6 bytes as well, so one size fits each row that gets here.
            EXPECT_EQ(size, 6u);
            EXPECT_EQ(type, GIT_OBJECT_BLOB);
        }

        git_odb_object* object = nullptr;
        // Seven digits lead through read_prefix: the folder's listing gives the full id, then
        // read_object reads the file and reports the damage.
        code = git_odb_read_prefix(&object, odb.get(), &m_id, 7);
        ASSERT_LT(code, 0);
        EXPECT_EQ(last_error(code).text(), expected);

        // Present, though damaged: not "not found".
        EXPECT_EQ(git_odb_exists(odb.get(), &m_id), 1);
        git_oid found{};
        // find_prefix goes by the file's name and opens nothing, so a damaged object still
        // resolves to its full id.
        EXPECT_EQ(git_odb_exists_prefix(&found, odb.get(), &m_id, 7), 0);
        EXPECT_EQ(git_oid_cmp(&found, &m_id), 0);
    }
}

TEST_F(LooseBackendTest, AnAbsentObjectStaysNotFoundAndUnwatched) {
    fs::remove(m_file);
    // Stands before the repository is opened, so a note made while opening would be caught as well
    // as one made by the lookup.
    const DamageWatch watch;
    auto repository = repo::open(m_dir);
    ASSERT_TRUE(repository.ok());
    git_blob* blob = nullptr;
    // With its only file gone, read_object answers GIT_ENOTFOUND before it gets to damaged(), the
    // step that would tell the watch.
    EXPECT_EQ(git_blob_lookup(&blob, repository->get(), &m_id), GIT_ENOTFOUND);
    EXPECT_EQ(watch.text(), std::nullopt);
}

TEST_F(LooseBackendTest, WholeAndPackedObjectsReadAsBefore) {
    // Run once on the loose file and once on the pack, with a new handle each time. An ASSERT that
    // fails in here leaves the lambda, not the test.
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
    m_sandbox.git(m_dir, "repack -q -a -d");
    m_sandbox.git(m_dir, "prune-packed");
    // Makes sure the second check reads the pack: with the loose file gone, the strict reader
    // answers "not found" and the lookup has to go on to the next backend.
    ASSERT_FALSE(fs::exists(m_file));
    check();
}

TEST_F(LooseBackendTest, TheWatchNamesTheRepositoryAlsoForWorkOnAnotherThread) {
    // Ten bytes are too few to hold the stream, so the reason is an early end.
    rewrite(m_file, read_bytes(m_file).substr(0, 10));
    const std::string expected = "Cannot read the repository at " + m_dir.string() + ": " +
                                 damaged_text("its stream ends early");
    {
        // Lives in a block of its own, so that it is gone before the second watch is made and each
        // one hears of a single lookup.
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
            // The result is dropped because the watch is the witness here. Should the repository
            // fail to open, no lookup is made and the comparison at the end fails.
            if (repository.ok()) (void)git_blob_lookup(&blob, repository->get(), &m_id);
        });
        EXPECT_TRUE(job->wait());
    }
    EXPECT_EQ(watch.text(), expected);
}

TEST_F(LooseBackendTest, AnAlternateIsReadStrictlyToo) {
    const fs::path borrower = m_sandbox / "borrower";
    // --shared copies no objects and names the first repository's folder in info/alternates, so
    // the blob can be reached only through the backend added for that alternate.
    m_sandbox.git(m_sandbox.root(),
                  "clone -q --shared " + testing::shell_quote(m_dir.string()) + " borrower");
    ASSERT_TRUE(fs::exists(borrower / ".git" / "objects" / "info" / "alternates"));
    // Damaged only after the clone, whose checkout needs the whole blob.
    rewrite(m_file, read_bytes(m_file).substr(0, 10));
    auto repository = repo::open(borrower);
    ASSERT_TRUE(repository.ok());
    git_blob* blob = nullptr;
    const int code = git_blob_lookup(&blob, repository->get(), &m_id);
    ASSERT_LT(code, 0);
    EXPECT_EQ(last_error(code).text(), damaged_text("its stream ends early"));
}

TEST_F(LooseBackendTest, WritingAnObjectItHoldsFreshensItsFile) {
    // Dated back first; otherwise the file would be as new as the test, and a touch could not be
    // told from none.
    const auto dated = backdated(m_file);
    auto repository = repo::open(m_dir);
    ASSERT_TRUE(repository.ok());
    git_oid written{};
    // The same type and content as README.md give the same id, so libgit2 asks the backends to
    // freshen the object before it would write one. The temporary pointer from odb_of lives until
    // the call has returned.
    ASSERT_EQ(git_odb_write(&written, odb_of(*repository).get(), "hello\n", 6, GIT_OBJECT_BLOB), 0);
    EXPECT_EQ(git_oid_cmp(&written, &m_id), 0);
    EXPECT_TRUE(freshened(m_file, dated));
}

// An object the loose files do not hold is left to the packs, and, held nowhere, is written.
TEST_F(LooseBackendTest, FreshensNothingItDoesNotHold) {
    const fs::path borrower = m_sandbox / "borrower";
    m_sandbox.git(m_sandbox.root(),
                  "clone -q --shared " + testing::shell_quote(m_dir.string()) + " borrower");
    // Gives the borrower an object the first repository lacks; the empty commit reuses the tree it
    // already has.
    m_sandbox.git(borrower, "commit -q --allow-empty -m own");
    const std::string own = m_sandbox.git_output(borrower, "rev-parse HEAD");
    // With -l the pack leaves out what the alternate holds. Once prune-packed has removed the
    // loose copy, the pack is the only place that has the commit.
    m_sandbox.git(borrower, "repack -q -l -d");
    m_sandbox.git(borrower, "prune-packed");
    fs::path pack;
    for (const auto& entry : fs::directory_iterator(borrower / ".git/objects/pack")) {
        if (entry.path().extension() == ".pack") pack = entry.path();
    }
    ASSERT_FALSE(pack.empty());
    const auto dated = backdated(pack);

    auto repository = repo::open(borrower);
    ASSERT_TRUE(repository.ok());
    const OdbPtr odb = odb_of(*repository);
    git_odb_object* object = nullptr;
    git_oid id{};
    git_oid_fromstr(&id, own.c_str());
    ASSERT_EQ(git_odb_read(&object, odb.get(), &id), 0);
    // Copied out before the object is freed, since the data belongs to it. Writing these exact
    // bytes again must give the same id.
    const std::string commit(static_cast<const char*>(git_odb_object_data(object)),
                             git_odb_object_size(object));
    git_odb_object_free(object);

    git_oid written{};
    ASSERT_EQ(git_odb_write(&written, odb.get(), commit.data(), commit.size(), GIT_OBJECT_COMMIT),
              0);
    EXPECT_EQ(git_oid_cmp(&written, &id), 0);
    // Both loose folders answered "not found", so the request reached the packs, and the pack's
    // own file got the new time.
    EXPECT_TRUE(freshened(pack, dated));
    EXPECT_FALSE(fs::exists(borrower / ".git/objects" / own.substr(0, 2) / own.substr(2)));

    // No backend holds this blob, so nothing can be freshened and libgit2 writes it as a loose
    // file in the borrower's own folder.
    ASSERT_EQ(git_odb_write(&written, odb.get(), "new\n", 4, GIT_OBJECT_BLOB), 0);
    const std::string hex = ObjectId::from(written).hex();
    EXPECT_TRUE(fs::exists(borrower / ".git/objects" / hex.substr(0, 2) / hex.substr(2)));
}

// A loose blob of `size` bytes (a line over and over) written into `objects` a piece at a time,
// as git would write it; its id.
ObjectId write_large_blob(const fs::path& objects, std::size_t size) {
    const std::string line = "a line of the large blob, written again and again\n";
    // Grown by whole lines of 50 bytes until it reaches 1 MiB: 20972 lines make 1048600 bytes, 24
    // more than 1048576.
    std::string piece;
    while (piece.size() < (std::size_t{1} << 20)) piece += line;
    // The view points into piece, which outlives the call, so the same megabyte serves each time
    // and the blob is never held in memory whole.
    return testing::write_loose_blob(objects, size,
                                     [&](std::uint64_t) -> std::string_view { return piece; });
}

TEST_F(LooseBackendTest, TheHeaderOfALargeObjectTakesLittleMemory) {
    constexpr std::size_t SIZE = std::size_t{256} << 20;
    const ObjectId id = write_large_blob(m_dir / ".git/objects", SIZE);
    const auto peak = tarvic::testing::peak_growth_of(
        "DISABLED_LooseBackendMemoryChild.*",
        {{"TARVIC_PEAK_REPOSITORY", m_dir.string()}, {"TARVIC_PEAK_OBJECT", id.hex()}});
    if (!peak) GTEST_SKIP() << "the peak memory of a process cannot be reset or read here";
    RecordProperty("peak", std::to_string(*peak));
    // The limit is 4 MiB against 256 MiB of content, a sixty-fourth. read_header stays under it by
    // reading 4096 bytes at a time and stopping once the header is complete; inflating the content
    // into memory would not.
    EXPECT_LE(*peak, std::size_t{4} << 20) << "header of a blob of " << SIZE << " bytes";
}

// The header the test above measures, read only in the fresh run it starts.
TEST(DISABLED_LooseBackendMemoryChild, ReadsTheHeader) {
    // The DISABLED_ prefix keeps googletest from running this by default; this check also covers a
    // run that includes disabled tests.
    if (!tarvic::testing::is_peak_child()) GTEST_SKIP() << "run by the memory test alone";
    auto repository = repo::open(std::getenv("TARVIC_PEAK_REPOSITORY"));
    ASSERT_TRUE(repository.ok());
    const OdbPtr odb = odb_of(*repository);
    const auto id = ObjectId::from_hex(std::getenv("TARVIC_PEAK_OBJECT"));
    ASSERT_TRUE(id.has_value());
    git_oid oid;
    id->to(oid);
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    // Starts as a failure, so the check below cannot pass unless the lambda has run.
    int code = -1;
    // Only the header read is inside the measured call; the repository is opened and the id parsed
    // beforehand.
    tarvic::testing::print_peak_growth(
        [&] { code = git_odb_read_header(&size, &type, odb.get(), &oid); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(type, GIT_OBJECT_BLOB);
    // Has to match SIZE in the test above, which writes the blob.
    EXPECT_EQ(size, std::size_t{256} << 20);
}

}  // namespace
}  // namespace tarvic::git
