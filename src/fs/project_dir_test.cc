// Tests of opening below the project directory: no symbolic link is followed by either resolver,
// the project directory itself may be reached through one, and directories are made without
// going through a link.
#include "fs/project_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/test_special_files.h"
#include "tests/support/temp_project.h"

namespace tarvic::fs {
namespace {

using testing::TempProject;

// What opening gives: "ok" and the first bytes read, or the error's message.
std::string opened(Result<platform::Fd, std::error_code> fd) {
    if (!fd.ok()) return fd.error().message();
    char buffer[16];
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    // A descriptor that opened but cannot be read, such as a directory's, gives plain "ok"; an
    // empty file gives "ok " with the space. At most 16 bytes are read, so the contents used in
    // these tests must be shorter to compare whole.
    return n < 0 ? "ok" : "ok " + std::string(buffer, static_cast<std::size_t>(n));
}

// A project whose links lead to a file and a directory outside it, and back into it.
class ProjectDirTest : public ::testing::Test {
  protected:
    ProjectDirTest() {
        p.write("outside/secret.md", "secret");
        p.write("project/artifacts/task/T-1.md", "inside");
        p.write("project/file.md", "top");
        // A link's target is resolved from the directory holding the link: three steps up from
        // project/artifacts/task reach the directory that holds both "project" and "outside". The
        // next link sits one level higher and needs two.
        link("../../../outside/secret.md", "artifacts/task/L-1.md");
        link("../../outside", "artifacts/linked");
        // Leads to artifacts/task inside the project, to show that a link is refused for being
        // one, not for where it points.
        link("task", "artifacts/alias");
        link("nowhere", "artifacts/task/dangling.md");
        // Opened last, because the writes above create the project directory; opened earlier, it
        // would hold only the error of a missing directory.
        root = std::make_unique<ProjectDir>(ProjectDir::open(p.path("project")));
    }
    void link(const char* target, const char* relative) {
        std::filesystem::create_symlink(target, p.path("project") / relative);
    }

    TempProject p{"top"};
    std::unique_ptr<ProjectDir> root;
};

TEST_F(ProjectDirTest, BothResolversFollowNoLinkAndStayBelow) {
    // The dangling link reports a link, not a missing file, because its target is never looked up.
    // The "Invalid argument" rows are refused by the form of the path before any open: ".." even
    // where the path would stay inside, and an empty name, which a leading slash, a double slash
    // and an empty path each produce.
    const std::pair<std::string_view, std::string> files[] = {
        {"artifacts/task/T-1.md", "ok inside"},
        {"file.md", "ok top"},
        {"./file.md", "ok top"},
        {"artifacts/task/L-1.md", "Too many levels of symbolic links"},
        {"artifacts/task/dangling.md", "Too many levels of symbolic links"},
        {"artifacts/linked/secret.md", "Too many levels of symbolic links"},
        {"artifacts/alias/T-1.md", "Too many levels of symbolic links"},
        {"artifacts/task/none.md", "No such file or directory"},
        {"file.md/x", "Not a directory"},
        {"../outside/secret.md", "Invalid argument"},
        {"artifacts/../file.md", "Invalid argument"},
        {"/etc/passwd", "Invalid argument"},
        {"artifacts//task/T-1.md", "Invalid argument"},
        {"", "Invalid argument"},
    };
    // Where the kernel lacks openat2 or refuses it, the Kernel round falls back to the walk, so
    // both rounds then run the same code.
    for (Resolve resolve : {Resolve::Kernel, Resolve::Walk}) {
        for (const auto& [relative, want] : files) {
            EXPECT_EQ(opened(root->open_file(relative, resolve)), want)
                << relative << (resolve == Resolve::Walk ? " (walk)" : "");
        }
        EXPECT_TRUE(root->open_directory("artifacts/task", resolve).ok());
        for (std::string_view linked : {"artifacts/linked", "artifacts/alias"}) {
            // Opening a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR. The resolver
            // then looks at the name itself and reports ELOOP if it is a link; the plain file
            // below keeps ENOTDIR.
            EXPECT_EQ(root->open_directory(linked, resolve).error(),
                      std::errc::too_many_symbolic_link_levels)
                << linked;
        }
        EXPECT_EQ(root->open_directory("file.md", resolve).error(), std::errc::not_a_directory);
    }
}

TEST_F(ProjectDirTest, TheProjectDirectoryItselfMayBeReachedThroughALink) {
    std::filesystem::create_directory_symlink(p.path("project"), p.path("via-link"));
    const ProjectDir linked = ProjectDir::open(p.path("via-link"));
    EXPECT_EQ(linked.path(), p.path("via-link"));
    EXPECT_EQ(opened(linked.open_file("artifacts/task/T-1.md")), "ok inside");
    // Opened once: the directory stays the one it named, whatever the link names later.
    std::filesystem::remove(p.path("via-link"));
    // The path now names "outside", but opens go through the descriptor taken earlier. So file.md,
    // found only in the project, still opens, and secret.md, found only in the new target, does
    // not.
    std::filesystem::create_directory_symlink(p.path("outside"), p.path("via-link"));
    EXPECT_EQ(opened(linked.open_file("file.md")), "ok top");
    EXPECT_EQ(opened(linked.open_file("secret.md")), "No such file or directory");

    // Opening a missing directory does not fail by itself: the error is kept and returned by each
    // later call. make_directories does not create the project directory either.
    const ProjectDir missing = ProjectDir::open(p.path("missing"));
    EXPECT_EQ(missing.open_file("file.md").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(missing.make_directories("templates").error(), std::errc::no_such_file_or_directory);
}

TEST_F(ProjectDirTest, SpecialFilesOpenWithoutWaiting) {
    tarvic::testing::make_fifo(p.path("project/fifo.md"));
    const tarvic::testing::FifoWatchdog watchdog(p.path("project/fifo.md"));
    for (Resolve resolve : {Resolve::Kernel, Resolve::Walk}) {
        // A read-only open of a FIFO without a writer blocks unless O_NONBLOCK is set, so both
        // resolvers have to pass that flag on to the last open.
        auto fifo = root->open_file("fifo.md", resolve);
        ASSERT_TRUE(fifo.ok()) << fifo.error().message();
    }
}

TEST_F(ProjectDirTest, MakeDirectoriesReportsWhatItMadeAndNeverGoesThroughALink) {
    {
        // Of the three levels "artifacts" exists, so the first one made is index 1. remove_made
        // then removes "deep" before "epic", as a directory must be empty to go, and stops before
        // "artifacts".
        auto made = root->make_directories("artifacts/epic/deep");
        ASSERT_TRUE(made.ok()) << made.error().message();
        EXPECT_TRUE(std::filesystem::is_directory(p.path("project/artifacts/epic/deep")));
        made->remove_made();
    }
    EXPECT_FALSE(p.exists("project/artifacts/epic"));
    EXPECT_TRUE(p.exists("project/artifacts/task"));
    {
        // Nothing is made here, so the index of the first made level stays at 2, the number of
        // levels, and remove_made has nothing to do.
        auto existing = root->make_directories("artifacts/task");
        ASSERT_TRUE(existing.ok());
        existing->remove_made();
    }
    EXPECT_TRUE(p.exists("project/artifacts/task/T-1.md"));

    // The walk stops at the link with ELOOP. A directory is made only after "no such file", so
    // "new" is never tried in the link's target.
    for (std::string_view linked :
         {"artifacts/linked", "artifacts/linked/new", "artifacts/alias"}) {
        EXPECT_EQ(root->make_directories(linked).error(), std::errc::too_many_symbolic_link_levels)
            << linked;
    }
    EXPECT_EQ(root->make_directories("file.md/x").error(), std::errc::not_a_directory);
    // Refused by its form before the first level is opened, so nothing is made beside the project,
    // which the last check confirms.
    EXPECT_EQ(root->make_directories("../escape").error(), std::errc::invalid_argument);
    EXPECT_EQ(p.read("outside/secret.md"), "secret");
    EXPECT_FALSE(p.exists("outside/new"));
    EXPECT_FALSE(p.exists("escape"));
}

}  // namespace
}  // namespace tarvic::fs
