// Tests of whole-file writes, exclusive creation and renames that never replace, relative to an
// open directory.
#include "fs/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/fd.h"
#include "tests/support/temp_project.h"

namespace tarvic::fs::file_io {
namespace {

using testing::FileSizeLimit;
using testing::TempProject;

// Exercises the file_io calls against a fresh scratch directory held open as a descriptor, with
// names given relative to it. The tests compare the returned error with what is left on disk: the
// text, the mode bits and the tree listing, where an extra line would reveal a leftover temporary.
// Locks are probed through a second descriptor, since flock ties a lock to one open of the file
// and so conflicts even within a process. In the lock tests the order of steps is the point: the
// holder changes the name first and releases the lock afterwards.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a
    // regular file's 0100644 compares as 0644.
    return info.st_mode & 07777;
}

// The test project's directory, open.
struct OpenProject {
    // Must stay declared before `dir`, whose initializer asks it for the path. Destruction runs in
    // reverse, so the descriptor closes before the project goes.
    TempProject p;
    platform::Fd dir{::open(p.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    int fd() const { return dir.get(); }
};

TEST(ReadDirectory, NamesInByteOrder) {
    OpenProject o;
    // Written out of order on purpose. As unsigned bytes the first characters are 0x41, 0x42,
    // 0x5f, 0x61, 0x62 and 0xc3, so capitals come before the underscore and the accented name
    // comes last; a signed comparison would put it first.
    for (const char* name : {"b", "B", "a", "_", "\xc3\xa9", "A"}) o.p.write(name, "");
    std::filesystem::create_directory(o.p.path("dir"));
    std::filesystem::create_symlink("a", o.p.path("link"));
    ASSERT_EQ(::mkfifo(o.p.path("fifo").c_str(), 0644), 0);
    auto entries = read_directory(o.fd());
    ASSERT_TRUE(entries.ok());
    std::string names;
    for (const DirEntry& entry : *entries) {
        names += entry.name + (entry.type == EntryType::Directory ? "/ "
                               : entry.type == EntryType::File    ? " "
                               : entry.type == EntryType::Link    ? "@ "
                               : entry.type == EntryType::Other   ? "| "
                                                                  : "? ");
    }
    // Where the file system does not tell the type, every entry is unknown.
    if (entries->front().type != EntryType::Unknown) {
        // The suffixes tie each name to its type: the link shows as "@" although its target "a" is
        // a regular file.
        EXPECT_EQ(names, "A B _ a b dir/ fifo| link@ \xc3\xa9 ");
    }
    // Read again from the same descriptor: the whole directory once more.
    EXPECT_EQ(read_directory(o.fd())->size(), entries->size());
    // A bad descriptor has to come back as an error, not as an empty listing.
    EXPECT_EQ(read_directory(-1).error(), std::errc::bad_file_descriptor);
}

TEST(ReadDirectory, ManyEntriesAcrossSeveralReads) {
    OpenProject o;
    // Far more names than one read of the directory returns.
    const std::string stem(100, 'n');
    // Starting at 10000 keeps the numbers five digits long, so byte order and numeric order agree
    // and the last name ends in 11999.
    for (int i = 0; i < 2000; ++i) o.p.write(stem + std::to_string(10000 + i), "");
    auto entries = read_directory(o.fd());
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 2000u);
    EXPECT_EQ(entries->front().name, stem + "10000");
    EXPECT_EQ(entries->back().name, stem + "11999");
    // Searches for a neighbouring pair that does not strictly increase. Using >= rather than >
    // also catches a name returned twice, for instance at the seam between two reads.
    EXPECT_TRUE(std::adjacent_find(entries->begin(), entries->end(), [](auto& a, auto& b) {
                    return a.name >= b.name;
                }) == entries->end());
}

TEST(EntryType, LinksAreNotFollowed) {
    OpenProject o;
    o.p.write("file", "");
    std::filesystem::create_directory(o.p.path("dir"));
    std::filesystem::create_symlink("file", o.p.path("link"));
    std::filesystem::create_directory_symlink("dir", o.p.path("dirlink"));
    ASSERT_EQ(::mkfifo(o.p.path("fifo").c_str(), 0644), 0);
    // "dirlink" leads to a directory yet must report Link, so that a walk descending only into
    // Directory entries does not leave the tree through it.
    const std::pair<std::string, EntryType> cases[] = {
        {"file", EntryType::File},    {"dir", EntryType::Directory}, {"link", EntryType::Link},
        {"dirlink", EntryType::Link}, {"fifo", EntryType::Other},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(entry_type(o.fd(), name).value(), type);
    // A missing name is an error of its own and is not folded into Other.
    EXPECT_EQ(entry_type(o.fd(), "missing").error(), std::errc::no_such_file_or_directory);
}

TEST(WriteFile, CreatesAndReplacesKeepingTheMode) {
    OpenProject o;
    // The mask is process-wide and would otherwise come from the environment. With 022, a request
    // for 0666 yields the 0644 expected below.
    mode_t mask = ::umask(022);
    ASSERT_TRUE(write_file(o.fd(), "new.md", "one").ok());
    EXPECT_EQ(o.p.read("new.md"), "one");
    EXPECT_EQ(mode_of(o.p.path("new.md")), 0644u);

    ::chmod(o.p.path("new.md").c_str(), 0600);
    // The mode is now 0600, which the mask alone would not produce from 0666, so finding it after
    // this write shows that it was carried over from the replaced file.
    ASSERT_TRUE(write_file(o.fd(), "new.md", "two").ok());
    ::umask(mask);
    EXPECT_EQ(o.p.read("new.md"), "two");
    EXPECT_EQ(mode_of(o.p.path("new.md")), 0600u);
    EXPECT_EQ(o.p.tree(), "new.md\n");
}

TEST(WriteFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
    OpenProject o;
    o.p.write("doc.md", "old text");
    {
        // The new text has 22 bytes against a limit of 4, so the write fails partway. The limit is
        // set after the old text is written and is confined to this block.
        FileSizeLimit limit(4);
        auto written = write_file(o.fd(), "doc.md", "a much longer new text");
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error(), std::errc::file_too_large);
    }
    // Had the new text gone straight into the existing file, it would be cut short or overwritten
    // by now.
    EXPECT_EQ(o.p.read("doc.md"), "old text");
    EXPECT_EQ(o.p.tree(), "doc.md\n");
}

TEST(WriteFile, NeverGoesThroughASymbolicLink) {
    OpenProject o;
    o.p.write("real/doc.md", "old");
    std::filesystem::create_symlink(o.p.path("real/doc.md"), o.p.path("link.md"));
    std::filesystem::create_symlink(o.p.path("real/none.md"), o.p.path("dangling.md"));
    for (const char* name : {"link.md", "dangling.md"}) {
        // Both links give the same error, so a dangling one is not mistaken for a free name at
        // which a file may be created.
        EXPECT_EQ(write_file(o.fd(), name, "new").error(), std::errc::too_many_symbolic_link_levels)
            << name;
        // Renaming a new file over the name would swap the link for a regular file and leave its
        // target intact, which the check of the target's text below could not reveal.
        EXPECT_TRUE(std::filesystem::is_symlink(o.p.path(name))) << name;
    }
    EXPECT_EQ(o.p.read("real/doc.md"), "old");
    // No temporary file is left beside the links.
    EXPECT_EQ(read_directory(o.fd())->size(), 3u);
}

TEST(WriteFile, DirectoryIsNotReplaced) {
    OpenProject o;
    o.p.write("dir.md/inner", "x");
    EXPECT_EQ(write_file(o.fd(), "dir.md", "x").error(), std::errc::is_a_directory);
    EXPECT_EQ(o.p.read("dir.md/inner"), "x");
}

TEST(CreateFileExclusive, RefusesEveryExistingEntry) {
    OpenProject o;
    o.p.write("file.md", "first");
    o.p.write("dir.md/inner", "");
    // A check that follows links would find nothing behind this name and take it as free; the
    // entry itself still has to count as existing.
    std::filesystem::create_symlink(o.p.path("nowhere"), o.p.path("dangling.md"));
    for (const char* name : {"file.md", "dir.md", "dangling.md"}) {
        auto created = create_file_exclusive(o.fd(), name, "second");
        ASSERT_FALSE(created.ok()) << name;
        EXPECT_EQ(created.error(), std::errc::file_exists) << name;
    }
    EXPECT_EQ(o.p.read("file.md"), "first");
    // The link's target would appear if creation had gone through the link.
    EXPECT_FALSE(o.p.exists("nowhere"));
    EXPECT_EQ(o.p.tree(), "dangling.md\ndir.md\ndir.md/inner\nfile.md\n");
}

TEST(CreateFileExclusive, CreatesWholeFilesOrNothing) {
    OpenProject o;
    ASSERT_TRUE(create_file_exclusive(o.fd(), "a.md", "text").ok());
    EXPECT_EQ(o.p.read("a.md"), "text");
    {
        // Eight bytes against a limit of 2 make the write fail after creation has begun. The tree
        // below must then show neither a partial "b.md" nor a temporary.
        FileSizeLimit limit(2);
        EXPECT_EQ(create_file_exclusive(o.fd(), "b.md", "too long").error(),
                  std::errc::file_too_large);
    }
    EXPECT_EQ(o.p.tree(), "a.md\n");
}

TEST(CreateFileExclusive, OfManyAtOnceExactlyOneWins) {
    OpenProject o;
    constexpr int WRITERS = 8;
    for (int round = 0; round < 20; ++round) {
        const std::string name = "p" + std::to_string(round) + ".md";
        std::atomic<int> waiting{WRITERS};
        std::atomic<int> won{-1};
        std::atomic<int> refused{0};
        std::vector<std::jthread> writers;
        for (int i = 0; i < WRITERS; ++i) {
            writers.emplace_back([&, i] {
                // A start gate: the count falls from 8 to 0 and the threads spin until the last
                // one has arrived, so the creations overlap instead of running one after another.
                --waiting;
                while (waiting.load() > 0) std::this_thread::yield();
                // The text carries the writer's number, which lets the file's content be matched
                // with the winner afterwards.
                auto created = create_file_exclusive(o.fd(), name, "writer " + std::to_string(i));
                if (created.ok()) {
                    int none = -1;
                    // The exchange succeeds only while `won` is still -1, so a second winner fails
                    // here instead of quietly replacing the first.
                    EXPECT_TRUE(won.compare_exchange_strong(none, i)) << name;
                } else {
                    EXPECT_EQ(created.error(), std::errc::file_exists);
                    ++refused;
                }
            });
        }
        // Destroying the jthreads joins them. Only then are the counters final, and the locals
        // captured by reference must outlive the threads.
        writers.clear();
        ASSERT_GE(won.load(), 0) << name;
        EXPECT_EQ(refused.load(), WRITERS - 1);
        // Winning is not enough: the content must be the winner's too, which rules out a loser
        // replacing the text after being refused.
        EXPECT_EQ(o.p.read(name), "writer " + std::to_string(won.load()));
    }
    // No temporary file is left behind by the writers that lost.
    const std::string tree = o.p.tree();
    EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 20) << tree;
}

// Whether another descriptor of the file could take its lock now.
bool lock_is_free(const std::filesystem::path& path) {
    // A separate open is needed because a flock lock belongs to the open file description. LOCK_NB
    // makes the probe return at once, and a lock it does obtain ends when `other` closes on
    // return. A file that cannot be opened counts as not free.
    platform::Fd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(LockFile, HeldUntilTheDescriptorCloses) {
    OpenProject o;
    o.p.write("a.md", "text");
    {
        auto lock = lock_file(o.fd(), "a.md");
        ASSERT_TRUE(lock.ok());
        EXPECT_FALSE(lock_is_free(o.p.path("a.md")));
    }
    EXPECT_TRUE(lock_is_free(o.p.path("a.md")));
}

TEST(LockFile, RefusesWhatIsNoRegularFile) {
    OpenProject o;
    o.p.write("a.md", "text");
    std::filesystem::create_symlink("a.md", o.p.path("link.md"));
    std::filesystem::create_directory(o.p.path("dir.md"));
    // A FIFO with no writer: opening it to wait would never end.
    ASSERT_EQ(::mkfifo(o.p.path("fifo.md").c_str(), 0644), 0);
    // The link is refused although its target is a regular file that could be locked. The
    // directory and the FIFO do exist, so they fail for their type and not as missing.
    const struct {
        const char* name;
        std::errc error;
    } cases[] = {
        {"missing.md", std::errc::no_such_file_or_directory},
        {"link.md", std::errc::too_many_symbolic_link_levels},
        {"dir.md", std::errc::invalid_argument},
        {"fifo.md", std::errc::invalid_argument},
    };
    for (const auto& c : cases) EXPECT_EQ(lock_file(o.fd(), c.name).error(), c.error) << c.name;
}

// How many descriptors of this process are open on the file with inode `ino`.
int descriptors_on(ino_t ino) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat info;
        // Entries in this directory are named by descriptor number. The iterator's own descriptor
        // shows up as well, but it is a directory and fails the S_ISREG test; a number closed in
        // the meantime fails fstat and is not counted.
        const int fd = std::atoi(entry.path().filename().c_str());
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_ino == ino) ++count;
    }
    return count;
}

// A writer that waited while the one before it renamed a new file over the name locks that new
// file, which the next writer locks too: both cannot hold it at once.
TEST(LockFile, AWaitingWriterLocksTheFileRenamedOverTheName) {
    OpenProject o;
    o.p.write("a.md", "old");
    auto first = lock_file(o.fd(), "a.md");
    ASSERT_TRUE(first.ok());
    std::atomic<bool> locked{false};
    platform::Fd second;
    std::thread waiter([&] {
        // The lock is moved out to `second` before `locked` is set, so it outlives the thread. The
        // main thread reads `second` only after the join.
        auto lock = lock_file(o.fd(), "a.md");
        if (lock.ok()) second = std::move(lock).value();
        locked = true;
    });
    // The waiter has opened the old file and waits for its lock.
    struct stat old;
    // Taken through the descriptor before the replacement, because the name will soon lead to a
    // different inode.
    ASSERT_EQ(::fstat(first->get(), &old), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Two descriptors on the old inode, the holder's and the waiter's, show that the waiter has
    // opened the file. Replacing it sooner could let the waiter open the new file directly and
    // miss the case under test. The deadline keeps a failure from hanging the test.
    while (descriptors_on(old.st_ino) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(descriptors_on(old.st_ino), 2);
    ASSERT_TRUE(write_file(o.fd(), "a.md", "new").ok());
    // The new file has no lock on it, but the waiter is still blocked on the old one.
    EXPECT_FALSE(locked);
    // The waiter now obtains the old file's lock, which no longer guards the name, and has to
    // notice that and lock the new file instead.
    first->reset();
    waiter.join();
    ASSERT_TRUE(second.valid());
    struct stat held, named;
    ASSERT_EQ(::fstat(second.get(), &held), 0);
    ASSERT_EQ(::stat(o.p.path("a.md").c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
    EXPECT_FALSE(lock_is_free(o.p.path("a.md")));
}

// The pid of a process that has ended.
pid_t ended_pid() {
    const pid_t child = ::fork();
    // `_exit` ends the child without running exit handlers or flushing stdio buffers copied from
    // the parent, which could print test output twice.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Sets the file's modification time that many seconds back.
void age(const std::filesystem::path& path, int seconds) {
    // utimensat takes the access time first and the modification time second; both are set to the
    // same moment.
    const struct timespec times[2] = {{::time(nullptr) - seconds, 0},
                                      {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A temporary goes when nobody holds its lock and it was written to, or stood empty for longer
// than a writer takes to lock what it made; the pid in its name decides nothing (a writer in
// another pid namespace shares the folder).
// A record whose name is as long as a file name may be: its temporary's name is cut to fit.
TEST(WriteFile, TheLongestNamesAreWrittenAndCreated) {
    OpenProject o;
    // 255 bytes is the longest file name Linux commonly allows. The leading dot and ".tmp-" of a
    // temporary's name would alone bring it to 261.
    const std::string longest(255, 'n');
    ASSERT_TRUE(create_file_exclusive(o.fd(), longest, "one").ok());
    ASSERT_TRUE(write_file(o.fd(), longest, "two").ok());
    EXPECT_EQ(o.p.read(longest), "two");
    EXPECT_EQ(o.p.tree(), longest + "\n");
}

TEST(RemoveStaleTemporaries, OnlyThoseNobodyHolds) {
    OpenProject o;
    const std::string dead = std::to_string(ended_pid());
    const std::string live = std::to_string(::getpid());
    // The rows differ in one respect at a time. "a" and "b" differ only in the pid and both go;
    // "c" is an hour old but locked, so it stays; "d" and "e" are both empty and only the older
    // one goes. The rest stay because their names miss the pattern: three letters at the end,
    // capitals, no pid, no leading dot, or an ordinary record name.
    const struct {
        std::string name;
        std::string text;
        int age_seconds;
        bool held;
        bool removed;
    } cases[] = {
        {".a.md.tmp-" + dead + "-abcdefgh", "half", 0, false, true},
        {".b.md.tmp-" + live + "-abcdefgh", "half", 0, false, true},
        {".c.md.tmp-" + dead + "-abcdefgh", "half", 3600, true, false},
        {".d.md.tmp-" + dead + "-abcdefgh", "", 0, false, false},
        {".e.md.tmp-" + dead + "-abcdefgh", "", 3600, false, true},
        {".f.md.tmp-" + dead + "-abc", "x", 3600, false, false},
        {".g.md.tmp-" + dead + "-ABCDEFGH", "x", 3600, false, false},
        {".h.md.tmp-abcdefgh", "x", 3600, false, false},
        {"i.md.tmp-" + dead + "-abcdefgh", "x", 3600, false, false},
        {"a.md", "x", 3600, false, false},
    };
    // Keeps the descriptors open to the end of the test; closing one would release its lock and
    // make the held row removable.
    std::vector<platform::Fd> holders;
    for (const auto& c : cases) {
        o.p.write(c.name, c.text);
        // Ageing has to follow the write, which sets the modification time to now.
        if (c.age_seconds > 0) age(o.p.path(c.name), c.age_seconds);
        if (c.held) {
            holders.emplace_back(::open(o.p.path(c.name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(holders.back().get(), LOCK_EX), 0);
        }
    }
    // A write in the folder clears it.
    ASSERT_TRUE(write_file(o.fd(), "b.md", "text").ok());
    for (const auto& c : cases) {
        EXPECT_EQ(std::filesystem::exists(o.p.path(c.name)), !c.removed) << c.name;
    }
    // The first row was removed above, so it is put back to show that exclusive creation clears
    // the folder as well.
    o.p.write(cases[0].name, "half");
    ASSERT_TRUE(create_file_exclusive(o.fd(), "c.md", "text").ok());
    EXPECT_FALSE(std::filesystem::exists(o.p.path(cases[0].name)));
}

TEST(LockFile, GivesUpAfterTheWait) {
    OpenProject o;
    o.p.write("a.md", "text");
    auto held = lock_file(o.fd(), "a.md");
    ASSERT_TRUE(held.ok());
    // The second call opens the file anew and so conflicts with `held` in the same thread. Waiting
    // without a limit would deadlock here.
    EXPECT_EQ(lock_file(o.fd(), "a.md", std::chrono::milliseconds(20)).error(),
              std::errc::timed_out);
    held->reset();
    EXPECT_TRUE(lock_file(o.fd(), "a.md", std::chrono::milliseconds(20)).ok());
}

// A writer that waited while the holder removed or renamed the file finds it gone: it never
// writes the record back under its old name.
TEST(LockFile, AWaitingWriterFindsARemovedOrRenamedFileGone) {
    for (const bool renamed : {false, true}) {
        OpenProject o;
        o.p.write("a.md", "text");
        auto first = lock_file(o.fd(), "a.md");
        ASSERT_TRUE(first.ok());
        // Stays empty if the thread never reports, while an empty error code inside it means that
        // the lock was obtained.
        std::optional<std::error_code> outcome;
        std::thread waiter([&] {
            auto lock = lock_file(o.fd(), "a.md");
            outcome = lock.ok() ? std::error_code() : lock.error();
        });
        // There is no need to wait until the waiter is blocked: if it opens the file late, the
        // name is missing, and if it opened early, it must find the name gone once it has the
        // lock. Both end in the same error.
        if (renamed) {
            ASSERT_TRUE(rename_no_replace(o.fd(), "a.md", "b.md").ok());
        } else {
            ASSERT_EQ(::unlinkat(o.fd(), "a.md", 0), 0);
        }
        // Released only after the name is gone; otherwise the waiter could rightly lock a file
        // that still had its name.
        first->reset();
        waiter.join();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, std::errc::no_such_file_or_directory) << renamed;
    }
}

// A file its owner made read-only is not replaced, whoever writes (root included).
TEST(WriteFile, RefusesAFileWithoutItsOwnersWriteBit) {
    OpenProject o;
    o.p.write("a.md", "text");
    // Renaming a new file over a name needs write permission on the directory only, so the kernel
    // would not refuse for this mode; the bit has to be looked at separately.
    ASSERT_EQ(::chmod(o.p.path("a.md").c_str(), 0444), 0);
    EXPECT_EQ(write_file(o.fd(), "a.md", "new").error(), std::errc::permission_denied);
    EXPECT_EQ(o.p.read("a.md"), "text");
    EXPECT_EQ(mode_of(o.p.path("a.md")), 0444u);
    EXPECT_EQ(o.p.tree(), "a.md\n");
}

TEST(RenameNoReplace, MovesOrRefuses) {
    OpenProject o;
    o.p.write("a.md", "a");
    o.p.write("b.md", "b");
    std::filesystem::create_symlink("nowhere", o.p.path("link.md"));
    // The refusals come first because they must leave "a.md" in place for the rename that
    // succeeds. The dangling link counts as an existing entry too.
    EXPECT_EQ(rename_no_replace(o.fd(), "a.md", "b.md").error(), std::errc::file_exists);
    EXPECT_EQ(rename_no_replace(o.fd(), "a.md", "link.md").error(), std::errc::file_exists);
    EXPECT_EQ(o.p.read("b.md"), "b");
    ASSERT_TRUE(rename_no_replace(o.fd(), "a.md", "c.md").ok());
    EXPECT_EQ(o.p.tree(), "b.md\nc.md\nlink.md\n");
    EXPECT_TRUE(same_file(o.fd(), "c.md", "c.md"));
    EXPECT_FALSE(same_file(o.fd(), "b.md", "c.md"));
}

}  // namespace
}  // namespace tarvic::fs::file_io
