// Whole-file replacement on a real directory: the text and mode that arrive, and nothing left
// behind when a step fails.
#include "platform/new_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/io.h"
#include "tests/support/temp_dir.h"

namespace tarvic::platform {
namespace {

namespace fs = std::filesystem;

class NewFileTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (m_temp / name).string(); }
    mode_t mode_of(const std::string& name) const {
        struct stat info {};
        EXPECT_EQ(::stat(path(name).c_str(), &info), 0);
        return info.st_mode & 07777;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_temp.path()), {}));
    }
    testing::TempDir m_temp{"new_file"};
};

TEST_F(NewFileTest, ReplacesTheTextAndSetsTheModeAskedFor) {
    m_temp.write("target", "old");
    auto file = NewFile::create(AT_FDCWD, path("target.tmp"));
    ASSERT_TRUE(file.ok()) << file.error().message();
    auto replaced = replace_file(std::move(file).value(), path("target"), "new text", 0640);
    ASSERT_TRUE(replaced.ok()) << replaced.error().message();
    EXPECT_EQ(read_file(path("target")).value(), "new text");
    EXPECT_EQ(mode_of("target"), 0640u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(NewFileTest, NamesRelativeToAnOpenDirectory) {
    const Fd dir = open_fd(m_temp.path(), O_RDONLY | O_DIRECTORY).value();
    auto file = NewFile::create(dir.get(), ".record.tmp");
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_TRUE(replace_file(std::move(file).value(), "record", "text", std::nullopt).ok());
    EXPECT_EQ(read_file(path("record")).value(), "text");
    EXPECT_EQ(entries(), 1u);
}

// An existing entry, a symbolic link above all, is never opened under the new file's name.
TEST_F(NewFileTest, RefusesANameThatExists) {
    m_temp.write("taken", "kept");
    fs::create_symlink(path("taken"), path("link"));
    for (const char* name : {"taken", "link"}) {
        auto file = NewFile::create(AT_FDCWD, path(name));
        ASSERT_FALSE(file.ok()) << name;
        EXPECT_EQ(file.error(), std::errc::file_exists) << name;
    }
    EXPECT_EQ(read_file(path("taken")).value(), "kept");
}

// A rename that fails (a directory under the target's name) leaves the target and no temporary.
TEST_F(NewFileTest, AFailedReplaceLeavesNoTemporary) {
    fs::create_directory(path("target"));
    m_temp.write("target/inside", "x");
    auto file = NewFile::create(AT_FDCWD, path("target.tmp"));
    ASSERT_TRUE(file.ok());
    auto replaced = replace_file(std::move(file).value(), path("target"), "text", std::nullopt);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error(), std::errc::is_a_directory);
    EXPECT_FALSE(fs::exists(path("target.tmp")));
    EXPECT_TRUE(fs::is_directory(path("target")));
}

TEST_F(NewFileTest, AKeptFileStays) {
    {
        auto file = NewFile::create(AT_FDCWD, path("kept"));
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->write("bytes", std::nullopt).ok());
        file->keep();
    }
    {
        auto dropped = NewFile::create(AT_FDCWD, path("dropped"));
        ASSERT_TRUE(dropped.ok());
    }
    EXPECT_EQ(read_file(path("kept")).value(), "bytes");
    EXPECT_FALSE(fs::exists(path("dropped")));
}

// Whether another descriptor of the file could take its lock now.
bool lock_is_free(const std::string& path) {
    Fd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

// The writer holds the new file locked from the moment it is made until it is renamed into place
// (or removed), written or not: a clean-up never finds it unlocked while it has its name.
TEST_F(NewFileTest, HeldLockedFromItsMakingUntilItIsInPlace) {
    m_temp.write("target", "old");
    {
        auto file = NewFile::create(AT_FDCWD, path("target.tmp"));
        ASSERT_TRUE(file.ok());
        EXPECT_FALSE(lock_is_free(path("target.tmp")));
        ASSERT_TRUE(file->write("new", std::nullopt).ok());
        EXPECT_FALSE(lock_is_free(path("target.tmp")));
        ASSERT_TRUE(file->rename_over(path("target")).ok());
    }
    EXPECT_TRUE(lock_is_free(path("target")));
    EXPECT_EQ(read_file(path("target")).value(), "new");
}

}  // namespace
}  // namespace tarvic::platform
