// Descriptors and the read and write loops on real pipes, sockets and files: whole buffers across
// short reads and writes and across signals, the end of a stream, and the errors' texts.
#include "platform/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/test_interrupt.h"
#include "tests/support/missing.h"
#include "tests/support/temp_dir.h"

namespace tarvic::platform {
namespace {

namespace fs = std::filesystem;

// Bytes that differ from one position to the next, so a lost or doubled chunk shows.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    // 251 is no divisor of the usual power-of-two chunk sizes, so a lost chunk shifts the values:
    // position 4096 holds 4096 % 251 = 80, not 0 again.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i % 251);
    return text;
}

// F_GETFD changes nothing and fails on a number that names no open descriptor, which makes it a
// plain test for openness.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A file in the test's temporary directory, removed afterwards.
class FileTest : public ::testing::Test {
  protected:
    void write_file(const std::string& text) { m_temp.write("file", text); }
    // Must stay declared before m_path, which is built from it: members are initialized in the
    // order of their declaration.
    testing::TempDir m_temp{"io"};
    fs::path m_path = m_temp / "file";
};

TEST(Fd, OwnsItsDescriptorUntilReleased) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok()) << pipe.error().message();
    const int read_end = pipe->read.get();
    const int write_end = pipe->write.get();
    EXPECT_TRUE(closes_on_exec(read_end));
    EXPECT_TRUE(closes_on_exec(write_end));
    {
        Fd moved = std::move(pipe->read);
        // Moving leaves the source empty, so just one of the two objects closes the descriptor.
        EXPECT_FALSE(pipe->read.valid());
        EXPECT_EQ(moved.get(), read_end);
    }
    // The end of the block destroyed `moved`, and that closed the read end.
    EXPECT_FALSE(is_open(read_end));
    const int released = pipe->write.release();
    EXPECT_EQ(released, write_end);
    // release gives the number away without closing it; from here until `again` takes it over,
    // nothing owns it.
    EXPECT_TRUE(is_open(write_end));
    Fd again(released);
    EXPECT_TRUE(again.close().ok());
    EXPECT_FALSE(is_open(write_end));
    EXPECT_TRUE(again.close().ok());  // closing nothing is harmless
}

TEST_F(FileTest, OpenAddsCloseOnExecAndReportsTheSystemText) {
    write_file("x");
    auto file = open_fd(m_path, O_RDONLY);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(closes_on_exec(file->get()));
    // The path goes through a regular file as if it were a directory, which the system reports as
    // ENOTDIR rather than ENOENT.
    auto missing = open_fd(m_path / "nothing", O_RDONLY);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), std::errc::not_a_directory);
    EXPECT_EQ(missing.error().message(), "Not a directory");
}

TEST_F(FileTest, ReadsWholeFiles) {
    // The empty text has st_size 0 and so takes read_all's stream path; the other two are read
    // into a buffer of their size plus one.
    for (const std::string& text : {std::string(), std::string("one line\n"), pattern(300000)}) {
        write_file(text);
        auto read = read_file(m_path);
        ASSERT_TRUE(read.ok()) << read.error().message();
        // Compared inside EXPECT_TRUE so that a failure prints the size and not up to 300000 bytes
        // of pattern.
        EXPECT_TRUE(*read == text) << text.size();
    }
    auto missing = read_file(m_path.string() + ".missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    // Opening a directory read-only succeeds; the error comes from the read(2) that follows.
    auto directory = read_file(fs::temp_directory_path());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error(), std::errc::is_a_directory);
}

// /proc files claim to be empty regular files and hand out their text a page or so per read.
TEST(ReadAll, ReadsFilesThatClaimNoSizeToTheEnd) {
    const char* path = "/proc/kallsyms";  // megabytes, on every kernel
    std::ifstream in(path);
    TARVIC_REQUIRE(in, "a readable " << path);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    auto text = read_file(path);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_GT(text->size(), 4096u);
    // The stream's line count serves as the reference: had read_file stopped after the first short
    // read, it would hold fewer newlines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')), lines);
}

TEST(ReadAll, PipesAcrossManyShortReads) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    // 1 MiB is more than a pipe holds by default, so write_all blocks until someone reads; hence
    // the writer has a thread of its own.
    const std::string text = pattern(1 << 20);
    std::thread writer([&] {
        EXPECT_TRUE(write_all(pipe->write.get(), text).ok());
        // Closes the last write end. Without it read_all would wait for more bytes and never see
        // the end of the stream.
        pipe->write.reset();
    });
    auto read = read_all(pipe->read.get());
    writer.join();
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_TRUE(*read == text);
}

TEST(ReadFull, StopsShortOnlyAtTheEnd) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(write_all(pipe->write.get(), "abcde").ok());
    // With the write end closed, the five bytes are all there is: the first call takes 3, the
    // second asks for 8 and gets the remaining 2.
    pipe->write.reset();
    char buffer[8] = {};
    auto first = read_full(pipe->read.get(), buffer, 3);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 3u);
    auto rest = read_full(pipe->read.get(), buffer, 8);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(*rest, 2u);
    // Each call fills from the start of the buffer, so "de" has replaced "ab".
    EXPECT_EQ(std::string(buffer, 2), "de");
    EXPECT_EQ(read_full(-1, buffer, 1).error(), std::errc::bad_file_descriptor);
}

// A chunk is handed on as soon as it arrives, without waiting to fill the buffer.
TEST(ReadSome, GivesWhatHasArrivedAndZeroAtTheEnd) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(write_all(pipe->write.get(), "abc").ok());
    char buffer[8] = {};
    // The write end is still open and only 3 of 8 bytes are there, so a loop that insisted on a
    // full buffer would block here.
    auto first = read_some(pipe->read.get(), buffer, sizeof buffer);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(std::string(buffer, *first), "abc");
    pipe->write.reset();
    EXPECT_EQ(read_some(pipe->read.get(), buffer, sizeof buffer).value(), 0u);
    EXPECT_EQ(read_some(-1, buffer, 1).error(), std::errc::bad_file_descriptor);
}

// Many reads of a stream written under signals: none is lost to an interrupted call.
TEST(ReadSome, ResumesAfterSignals) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    const std::string text = pattern(4 << 20);
    std::thread writer([&] {
        EXPECT_TRUE(write_all(pipe->write.get(), text).ok());
        pipe->write.reset();
    });
    std::string read;
    // Declared outside the block so that the last result, end of stream or error, can be checked
    // after the writer is joined.
    Result<std::size_t, std::error_code> got = std::size_t{0};
    {
        // Lives only as long as the reading. The block ends before join, after which the writer's
        // handle would no longer be valid.
        testing::Interrupter interrupter({::pthread_self(), writer.native_handle()});
        char buffer[4096];
        // Stops on an error as well as on 0 bytes; the check of `got` below tells the two apart.
        while ((got = read_some(pipe->read.get(), buffer, sizeof buffer)).ok() && *got > 0) {
            read.append(buffer, *got);
        }
    }
    writer.join();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(read == text) << read.size();
}

TEST(ReadAndWrite, ResumeAfterSignals) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    const std::string text = pattern(4 << 20);
    // Set by the writer thread and read only after join, so the two threads do not race for it.
    Result<void, std::error_code> written = Ok{};
    std::thread writer([&] {
        written = write_all(pipe->write.get(), text);
        pipe->write.reset();
    });
    Result<std::string, std::error_code> read = std::string();
    {
        testing::Interrupter interrupter({::pthread_self(), writer.native_handle()});
        // Reader and writer both work through their loops while signals arrive, so this covers the
        // EINTR branches of read_loop and write_loop together.
        read = read_all(pipe->read.get());
    }
    writer.join();
    ASSERT_TRUE(written.ok()) << written.error().message();
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_TRUE(*read == text);
}

// Without MSG_NOSIGNAL the write to a socket whose peer has gone would end the test process.
TEST(SendAll, APeerThatHasGoneIsAnErrorNotASignal) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Fd ours(fds[0]);
    // The temporary takes the far end and closes it at once, so the peer is gone before the first
    // byte is sent.
    Fd(fds[1]).reset();
    auto sent = send_all(ours.get(), "hello");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), std::errc::broken_pipe);
    EXPECT_EQ(sent.error().message(), "Broken pipe");
}

TEST(SendAll, WritesToDescriptorsThatAreNoSockets) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.ok());
    // send(2) fails with ENOTSOCK on a pipe, and write_some then hands the same bytes to write(2).
    ASSERT_TRUE(send_all(pipe->write.get(), "through a pipe").ok());
    pipe->write.reset();
    EXPECT_EQ(read_all(pipe->read.get()).value(), "through a pipe");
}

TEST(Error, Texts) {
    EXPECT_EQ(system_message(ENOENT), "No such file or directory");
    EXPECT_EQ(system_message(EACCES), "Permission denied");
    EXPECT_EQ(std::error_code(IoErrc::WriteZero).message(), "write zero");
    // last_error takes its code from errno, so nothing that could change errno may come between
    // these two lines.
    errno = EPIPE;
    EXPECT_EQ(last_error(), std::errc::broken_pipe);
}

}  // namespace
}  // namespace tarvic::platform
