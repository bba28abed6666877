// Tests of the daemon socket: binding over what may lie at its path, its mode, the removal of
// only its own file, and connecting.
#include "daemon/transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>

#include "daemon/paths.h"
#include "daemon/test_support.h"
#include "platform/fd.h"

namespace tarvic::daemon::transport {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture, and so a fresh temporary home, log and socket path. The tests
// place something at that path, call the listener or connect, and then check the error code, the
// message and what is left on disk. Error codes carry much of the proof: ENOENT means that the
// file is gone, ECONNREFUSED that it is there with nobody listening.
class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_log = test::CapturedLog::install(log::Level::Info);
        ASSERT_TRUE(paths::ensure_dirs().ok());
        m_path = paths::socket_path();
    }
    // The sink and the level are process-wide, so they are reset for the tests that follow.
    void TearDown() override { test::CapturedLog::uninstall(); }

    // Matches the quoted form in messages as long as the path holds nothing that needs escaping.
    std::string quoted() const { return std::string("\"").append(m_path.string()).append("\""); }

    // Built before SetUp runs, so the environment already names the temporary directories when
    // paths is first asked.
    test::TestHome m_home;
    std::shared_ptr<test::CapturedLog> m_log;
    fs::path m_path;
};

// A socket file at `path` that nobody listens on.
void leave_stale_socket(const fs::path& path) {
    // The socket is bound but never listens, and its file outlives the descriptor, so a later
    // connect gets ECONNREFUSED.
    platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero as terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

TEST_F(TransportTest, BindsAPrivateSocketAndRemovesItWhenDropped) {
    {
        auto listener = Listener::bind();
        ASSERT_TRUE(listener.ok()) << listener.error().text;
        struct stat st {};
        ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Succeeds without an accept, because the kernel completes the connection in the listen
        // backlog.
        EXPECT_TRUE(connect().ok());
    }
    EXPECT_FALSE(fs::exists(m_path));
    auto refused = connect();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ENOENT);
}

TEST_F(TransportTest, ReplacesAStaleSocket) {
    leave_stale_socket(m_path);
    auto listener = Listener::bind();
    ASSERT_TRUE(listener.ok()) << listener.error().text;
    EXPECT_EQ(m_log->count("INFO tarvic_daemon::transport: Removed stale socket file: " + quoted()),
              1u);
    EXPECT_TRUE(connect().ok());
}

TEST_F(TransportTest, RefusesASocketWhereADaemonAnswers) {
    auto first = Listener::bind();
    ASSERT_TRUE(first.ok());
    // The probe in claim_path reaches the first listener's backlog, which is enough to count as an
    // answer.
    auto second = Listener::bind();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, EADDRINUSE);
    EXPECT_EQ(second.error().text, "daemon socket " + quoted() + " is in use by another process");
    // The refused bind must have left the first listener's file in place.
    EXPECT_TRUE(connect().ok());
}

TEST_F(TransportTest, LeavesWhatIsNotItsSocketAlone) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
    };
    // The link case points at a stale socket of this user, which would be removed if the check
    // followed links.
    const Case cases[] = {
        {"regular file", [](const fs::path& p) { std::ofstream(p) << "data"; }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"link to a stale socket",
         [](const fs::path& p) {
             leave_stale_socket(p.string() + ".target");
             fs::create_symlink(p.string() + ".target", p);
         }},
    };
    for (const Case& c : cases) {
        c.make(m_path);
        auto listener = Listener::bind();
        ASSERT_FALSE(listener.ok()) << c.name;
        EXPECT_EQ(listener.error().text,
                  "daemon socket " + quoted() + " is not a socket of this user")
            << c.name;
        // symlink_status looks at the link itself, so the check does not depend on its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(m_path))) << c.name;
        // Clears the path for the next case; for the link this removes the link and not its
        // target.
        fs::remove_all(m_path);
    }
}

TEST_F(TransportTest, KeepsASocketThatReplacedItsOwn) {
    auto listener = Listener::bind();
    ASSERT_TRUE(listener.ok());
    fs::remove(m_path);
    leave_stale_socket(m_path);
    struct stat before {};
    ASSERT_EQ(::lstat(m_path.c_str(), &before), 0);
    { [[maybe_unused]] auto dropped = std::move(*listener); }
    // The block above destroyed a listener whose recorded inode belongs to the removed file, so
    // the replacement must still be there.
    struct stat after {};
    ASSERT_EQ(::lstat(m_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(TransportTest, ClosingStopsConnectionsButKeepsTheFile) {
    auto listener = Listener::bind();
    ASSERT_TRUE(listener.ok());
    listener->close();
    EXPECT_TRUE(fs::exists(m_path));
    auto refused = connect();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ECONNREFUSED);
}

TEST_F(TransportTest, RefusesAPathTooLongForASocketAddress) {
    // 120 characters alone exceed the 108 bytes of sun_path on Linux, however short the root is.
    const fs::path long_path = m_home.root() / std::string(120, 'x');
    auto listener = Listener::bind_at(long_path);
    ASSERT_FALSE(listener.ok());
    EXPECT_EQ(listener.error().code, EINVAL);
    EXPECT_EQ(listener.error().text, "path must be shorter than SUN_LEN");
    auto connection = connect_at(long_path);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error().code, EINVAL);
}

}  // namespace
}  // namespace tarvic::daemon::transport
