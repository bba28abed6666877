// Tests of the PATH lookup against a temporary directory tree.
#include "platform/path_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace tarvic::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree with the empty directories a, b and c, and searches it through a
// PATH of its own making.
class FindOnPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* dir : {"a", "b", "c"}) fs::create_directory(m_root / dir);
    }

    fs::path make_file(const std::string& relative, fs::perms perms) {
        const fs::path file = m_root / relative;
        std::ofstream(file) << "#!/bin/sh\n";
        // Set explicitly after creation, so that the process mask has no say in the mode.
        fs::permissions(file, perms);
        return file;
    }

    std::optional<fs::path> find(const std::string& name, const std::string& search_path) {
        return find_on_path(name, MapEnvironment({{"PATH", search_path}}));
    }

    std::string dir(const char* name) const { return (m_root / name).string(); }

    tarvic::testing::TempDir m_temp{"path"};
    // Initialized from m_temp, so it must stay declared after it.
    fs::path m_root = m_temp.path();
};

constexpr fs::perms EXECUTABLE = fs::perms::owner_all;
constexpr fs::perms READ_ONLY = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(FindOnPathTest, FirstMatchInOrder) {
    make_file("b/tool", EXECUTABLE);
    // Both b and c hold the program, so the two searches below differ only in the order of their
    // entries.
    const fs::path in_c = make_file("c/tool", EXECUTABLE);
    const std::string path = dir("a") + ":" + dir("b") + ":" + dir("c");
    EXPECT_EQ(find("tool", path), m_root / "b" / "tool");
    EXPECT_EQ(find("tool", dir("c") + ":" + dir("b")), in_c);
    EXPECT_EQ(find("missing", path), std::nullopt);
}

TEST_F(FindOnPathTest, UnsetPathFindsNothing) {
    make_file("a/tool", EXECUTABLE);
    EXPECT_EQ(find_on_path("tool", MapEnvironment()), std::nullopt);
    // Unlike an unset PATH, which returns at once, an empty one goes through the loop with a
    // single empty entry.
    EXPECT_EQ(find("tool", ""), std::nullopt);
}

TEST_F(FindOnPathTest, PassesOverDirectoriesAndNonExecutableFiles) {
    // A directory with its search bit set passes an execute check, so only the regular-file test
    // passes over it.
    fs::create_directory(m_root / "a" / "tool");
    make_file("b/tool", READ_ONLY);
    const fs::path found = make_file("c/tool", EXECUTABLE);
    EXPECT_EQ(find("tool", dir("a") + ":" + dir("b") + ":" + dir("c")), found);
}

TEST_F(FindOnPathTest, FollowsSymbolicLinks) {
    const fs::path target = make_file("c/real", EXECUTABLE);
    fs::create_symlink(target, m_root / "a" / "tool");
    fs::create_symlink(m_root / "nowhere", m_root / "a" / "dangling");
    make_file("b/dangling", EXECUTABLE);
    // The answer is the link's own path, not that of the file it leads to.
    EXPECT_EQ(find("tool", dir("a")), m_root / "a" / "tool");
    EXPECT_EQ(find("dangling", dir("a") + ":" + dir("b")), m_root / "b" / "dangling");
}

// Empty and relative entries would find programs in whatever the current directory is.
TEST_F(FindOnPathTest, SkipsEmptyAndRelativeEntries) {
    make_file("a/tool", EXECUTABLE);
    const fs::path found = make_file("c/tool", EXECUTABLE);
    const fs::path previous = fs::current_path();
    // From here an empty entry or "." would find a/tool, so getting c/tool shows that they were
    // skipped.
    fs::current_path(m_root / "a");
    const auto from_empty = find("tool", std::string(":").append(dir("c")));
    const auto from_dot = find("tool", ".:" + dir("c"));
    const auto from_relative = find("tool", "a::" + dir("c") + ":");
    // One level up, the relative entry "a" would reach a/tool, which it could not from inside a.
    fs::current_path(m_root);
    const auto only_relative = find("tool", "a:.:");
    // Restored before the checks, as the current directory belongs to the whole process and the
    // temporary tree goes with the fixture.
    fs::current_path(previous);

    EXPECT_EQ(from_empty, found);
    EXPECT_EQ(from_dot, found);
    EXPECT_EQ(from_relative, found);
    EXPECT_EQ(only_relative, std::nullopt);
}

TEST_F(FindOnPathTest, RefusesNamesWithSlashesAndEmptyNames) {
    make_file("a/tool", EXECUTABLE);
    // With the root itself on PATH, joining it to "a/tool" would name an existing program, so only
    // the slash rule refuses it. The absolute name would likewise replace the directory when
    // joined.
    const std::string path = dir("a") + ":" + m_root.string();
    EXPECT_EQ(find("a/tool", path), std::nullopt);
    EXPECT_EQ(find((m_root / "a" / "tool").string(), path), std::nullopt);
    EXPECT_EQ(find("", path), std::nullopt);
}

TEST_F(FindOnPathTest, ReadsTheProcessPathByDefault) {
    EXPECT_EQ(find_on_path("sh").value_or(""),
              fs::path(find("sh", std::getenv("PATH")).value_or("")));
    // The comparison above would also hold if both lookups found nothing; this rules that out.
    EXPECT_TRUE(find_on_path("sh").has_value());
}

}  // namespace
}  // namespace tarvic::platform
