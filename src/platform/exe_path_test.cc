// Tests of the executable paths read from /proc.
#include "platform/exe_path.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process.h"
#include "tests/support/missing.h"
#include "tests/support/temp_dir.h"

namespace tarvic::platform {
namespace {

namespace fs = std::filesystem;

// Compares the paths read from /proc with known files: the test program itself, pids that no
// process has, and a copied program deleted while it runs.
TEST(ExePathTest, CurrentExecutable) {
    const auto exe = current_exe();
    ASSERT_TRUE(exe.ok()) << exe.error().message();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "tarvic_platform_tests");
    EXPECT_TRUE(fs::is_regular_file(*exe));

    const auto same = process_exe(::getpid());
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, *exe);
}

TEST(ExePathTest, MissingProcessIsAnError) {
    // Zero and negative pids are refused before /proc is read. A positive pid without a process
    // gets as far as readlink, so its error is a different one.
    EXPECT_EQ(process_exe(0).error(), std::errc::no_such_process);
    EXPECT_EQ(process_exe(-1).error(), std::errc::no_such_process);
    // Above the kernel's largest pid (4194304).
    EXPECT_EQ(process_exe(0x7ffffff0).error(), std::errc::no_such_file_or_directory);
}

// A child running a copy of sleep whose file is removed while it runs.
TEST(ExePathTest, RemovedExecutableLosesTheDeletedMark) {
    const testing::TempDir dir("exe");
    const fs::path copy = dir / "my sleep";
    // A copy, so that the file can be removed without touching the system's own.
    fs::copy_file("/bin/sleep", copy);

    Command command;
    command.argv = {copy.string(), "30"};
    auto child = spawn(command);
    TARVIC_REQUIRE(child.ok(), "a temporary folder programs can run from: " << dir.path());
    fs::remove(copy);
    // Read while the child still runs, since a process that has ended no longer has an executable
    // to name.
    const auto exe = process_exe(child->pid());
    ::kill(child->pid(), SIGKILL);
    (void)child->wait();

    // Checked only after the child is killed and waited for, so a failure here leaves no process
    // behind.
    ASSERT_TRUE(exe.ok()) << exe.error().message();
    EXPECT_EQ(*exe, copy);
}

}  // namespace
}  // namespace tarvic::platform
