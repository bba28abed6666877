// Tests of whole-file writes, exclusive creation and renames that never replace.
#include "fs/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_project.h"

namespace tarvic::fs::file_io {
namespace {

using testing::FileSizeLimit;
using testing::TempProject;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(ReadDirectory, NamesInByteOrder) {
    TempProject p;
    for (const char* name : {"b", "B", "a", "_", "\xc3\xa9", "A"}) p.write(name, "");
    std::filesystem::create_directory(p.path("dir"));
    std::filesystem::create_symlink("a", p.path("link"));
    auto entries = read_directory(p.dir());
    ASSERT_TRUE(entries.ok());
    std::string names;
    for (const DirEntry& entry : *entries) {
        names += entry.name + (entry.type == DirEntry::Type::Directory ? "/ "
                               : entry.type == DirEntry::Type::File    ? " "
                                                                       : "? ");
    }
    // Where the file system does not tell the type, every entry is unknown.
    if (entries->front().type != DirEntry::Type::Unknown) {
        EXPECT_EQ(names, "A B _ a b dir/ link? \xc3\xa9 ");
    }
    EXPECT_EQ(read_directory(p.path("missing")).error(), std::errc::no_such_file_or_directory);
}

TEST(WriteFile, CreatesAndReplacesKeepingTheMode) {
    TempProject p;
    mode_t mask = ::umask(022);
    ASSERT_TRUE(write_file(p.path("new.md"), "one").ok());
    EXPECT_EQ(p.read("new.md"), "one");
    EXPECT_EQ(mode_of(p.path("new.md")), 0644u);

    ::chmod(p.path("new.md").c_str(), 0600);
    ASSERT_TRUE(write_file(p.path("new.md"), "two").ok());
    ::umask(mask);
    EXPECT_EQ(p.read("new.md"), "two");
    EXPECT_EQ(mode_of(p.path("new.md")), 0600u);
    EXPECT_EQ(p.tree(), "new.md\n");
}

TEST(WriteFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
    TempProject p;
    p.write("doc.md", "old text");
    {
        FileSizeLimit limit(4);
        auto written = write_file(p.path("doc.md"), "a much longer new text");
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error(), std::errc::file_too_large);
    }
    EXPECT_EQ(p.read("doc.md"), "old text");
    EXPECT_EQ(p.tree(), "doc.md\n");
}

TEST(WriteFile, FollowsASymbolicLinkAndKeepsIt) {
    TempProject p;
    p.write("real/doc.md", "old");
    std::filesystem::create_directory_symlink(p.path("real"), p.path("linked"));
    std::filesystem::create_symlink(p.path("real/doc.md"), p.path("link.md"));
    ASSERT_TRUE(write_file(p.path("link.md"), "new").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(p.path("link.md")));
    EXPECT_EQ(p.read("real/doc.md"), "new");
    ASSERT_TRUE(write_file(p.path("linked/doc.md"), "newer").ok());
    EXPECT_EQ(p.read("real/doc.md"), "newer");
}

TEST(WriteFile, DirectoryIsNotReplaced) {
    TempProject p;
    p.write("dir.md/inner", "x");
    EXPECT_EQ(write_file(p.path("dir.md"), "x").error(), std::errc::is_a_directory);
    EXPECT_EQ(p.read("dir.md/inner"), "x");
}

TEST(CreateFileExclusive, RefusesEveryExistingEntry) {
    TempProject p;
    p.write("file.md", "first");
    p.write("dir.md/inner", "");
    std::filesystem::create_symlink(p.path("nowhere"), p.path("dangling.md"));
    for (const char* name : {"file.md", "dir.md", "dangling.md"}) {
        auto created = create_file_exclusive(p.path(name), "second");
        ASSERT_FALSE(created.ok()) << name;
        EXPECT_EQ(created.error(), std::errc::file_exists) << name;
    }
    EXPECT_EQ(p.read("file.md"), "first");
    EXPECT_FALSE(p.exists("nowhere"));
    EXPECT_EQ(p.tree(), "dangling.md\ndir.md\ndir.md/inner\nfile.md\n");
}

TEST(CreateFileExclusive, CreatesWholeFilesOrNothing) {
    TempProject p;
    ASSERT_TRUE(create_file_exclusive(p.path("a.md"), "text").ok());
    EXPECT_EQ(p.read("a.md"), "text");
    {
        FileSizeLimit limit(2);
        EXPECT_EQ(create_file_exclusive(p.path("b.md"), "too long").error(),
                  std::errc::file_too_large);
    }
    EXPECT_EQ(p.tree(), "a.md\n");
}

TEST(MakeDirectories, ReportsWhatItMade) {
    TempProject p;
    p.write("a/file", "");
    auto created = make_directories(p.path("a/b/c"));
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(*created, (std::vector<std::filesystem::path>{p.path("a/b"), p.path("a/b/c")}));
    EXPECT_TRUE(make_directories(p.path("a/b/c"))->empty());
    EXPECT_EQ(make_directories(p.path("a/file/x")).error(), std::errc::not_a_directory);
    remove_made_directories(*created);
    EXPECT_EQ(p.tree(), "a\na/file\n");
}

TEST(RenameNoReplace, MovesOrRefuses) {
    TempProject p;
    p.write("a.md", "a");
    p.write("b.md", "b");
    EXPECT_EQ(rename_no_replace(p.path("a.md"), p.path("b.md")).error(), std::errc::file_exists);
    EXPECT_EQ(p.read("b.md"), "b");
    ASSERT_TRUE(rename_no_replace(p.path("a.md"), p.path("c.md")).ok());
    EXPECT_EQ(p.tree(), "b.md\nc.md\n");
    EXPECT_TRUE(same_file(p.path("c.md"), p.path("c.md")));
    EXPECT_FALSE(same_file(p.path("b.md"), p.path("c.md")));
}

}  // namespace
}  // namespace tarvic::fs::file_io
