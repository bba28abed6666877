// Tests of the daemon client against a scripted daemon on the real socket: the single retry and
// what is never retried, the mapping of answers, the start-up probe, and the session stream.
#include "daemon/client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "daemon/paths.h"
#include "daemon/test_scripted_daemon.h"
#include "daemon/test_support.h"
#include "platform/notifier.h"

namespace tarvic::daemon {
namespace {

namespace req = protocol::request;
namespace resp = protocol::response;
using test::Answers;
using test::ScriptedDaemon;

// Leaves protocol_version at its default, which the probe must find equal to PROTOCOL_VERSION for
// the tests built on this to work.
resp::Status compatible_status() {
    resp::Status status;
    status.version = "0.1.0";
    status.daemon_generation = "g";
    return status;
}

// Answers Status as a daemon of this version, and the rest by `rest`.
ScriptedDaemon::Script compatible(std::function<Answers(const protocol::Request&, int)> rest) {
    // Captures `rest` by value because the returned script outlives this call.
    return [rest](const protocol::Request& request, int connection) -> Answers {
        // Status is taken out before `rest` runs, so the scripts in the tests need not handle the
        // probe that a retry or connect() makes.
        if (std::holds_alternative<req::Status>(request)) return {compatible_status()};
        return rest(request, connection);
    };
}

// Each test runs with an empty PATH, so a start-up sequence that finds no compatible daemon ends
// in a spawn error instead of launching a real process.
class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_log = test::CapturedLog::install(log::Level::Warn);
        // A daemon that would have to be started cannot be: tests see the failure.
        if (const char* path = std::getenv("PATH")) m_saved_path = path;
        ::setenv("PATH", "", 1);
    }
    // The environment belongs to the whole process, so PATH has to be put back for the tests that
    // follow.
    void TearDown() override {
        ::setenv("PATH", m_saved_path.c_str(), 1);
        test::CapturedLog::uninstall();
    }

    // Skips the start-up probe, so no Status shows up in seen() unless the code under test
    // reconnects.
    DaemonClient client() {
        auto client = DaemonClient::connect_to_endpoint();
        // An ASSERT cannot be used in a function that returns a value, so a failed connection is
        // only recorded here.
        EXPECT_TRUE(client.ok());
        return std::move(*client);
    }

    // Declared first and so destroyed last among the members; each test's daemon is a local of the
    // test body and is gone before it.
    test::TestHome m_home;
    std::shared_ptr<test::CapturedLog> m_log;
    std::string m_saved_path;
};

TEST_F(ClientTest, ALostAnswerIsAskedForOnceMoreOnAFreshConnection) {
    ScriptedDaemon daemon(compatible([](const protocol::Request&, int connection) -> Answers {
        // An empty list of answers makes the client see a closed connection. Only connection 0,
        // the client's first, loses its answer.
        if (connection == 0) return {};
        return {resp::Pong{}};
    }));
    auto c = client();
    auto pinged = c.ping();
    ASSERT_TRUE(pinged.ok()) << pinged.error().message();
    // The retry's connect probes with Status before it connects again.
    EXPECT_EQ(daemon.seen(), (std::vector<std::string>{"Ping", "Status", "Ping"}));
    // Exactly one warning, carrying the text of the first failure, shows that a single retry took
    // place.
    EXPECT_EQ(m_log->count("WARN tarvic_daemon::client: Daemon connection failed (protocol error: "
                           "connection closed); reconnecting and retrying once"),
              1u);
    // This Ping is answered because the client now holds a later connection; had it kept number 0,
    // the script would give no answer.
    EXPECT_TRUE(c.ping().ok()) << "the client stays on its new connection";
}

// Every connection drops the Ping here. The first failure leads to one probe and one more Ping,
// and the second is returned without a third attempt.
TEST_F(ClientTest, ARequestThatFailsTwiceGivesTheSecondFailure) {
    ScriptedDaemon daemon(compatible([](const protocol::Request&, int) { return Answers{}; }));
    auto c = client();
    auto pinged = c.ping();
    ASSERT_FALSE(pinged.ok());
    EXPECT_EQ(pinged.error().message(), "protocol error: connection closed");
    EXPECT_EQ(daemon.seen(), (std::vector<std::string>{"Ping", "Status", "Ping"}));
}

// The list of requests proves the rule: a retry would have added a Status from the probe and then
// a second WriteSession or SendInput.
TEST_F(ClientTest, TypedInputThatWasSentIsNeverSentAgain) {
    ScriptedDaemon daemon(compatible([](const protocol::Request&, int) { return Answers{}; }));
    auto c = client();
    auto written = c.write_session("s1", {'l', 's', '\n'});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "protocol error: connection closed");
    // Takes a fresh client, because the first one's connection is closed and a write failing there
    // would count as not sent, which permits a retry.
    auto sent = client().send_input("s1", term::InputEvent{term::input_event::Paste{"ls"}});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(daemon.seen(), (std::vector<std::string>{"WriteSession", "SendInput"}));
}

TEST_F(ClientTest, AnswersBecomeResultsOrErrorsWithoutRetry) {
    ScriptedDaemon daemon(compatible([](const protocol::Request& request, int) -> Answers {
        // An Error answer must surface as a Daemon error with its own text, while the Pong given
        // to Shutdown below is a valid message of the wrong kind.
        if (std::holds_alternative<req::Ping>(request)) return {resp::Error{"busy"}};
        if (std::holds_alternative<req::Shutdown>(request)) return {resp::Pong{}};
        // A default SessionInfo has no `info`, which the client has to report as "no such session"
        // and not as a failure.
        if (std::holds_alternative<req::GetSessionInfo>(request)) return {resp::SessionInfo{}};
        if (std::holds_alternative<req::GetGitCredential>(request))
            return {resp::GitCredential{"t0ken"}};
        if (std::holds_alternative<req::PollGitAuth>(request))
            return {resp::GitAuthPoll{"error", "denied"}};
        return {resp::Ok{}};
    }));
    auto c = client();
    auto pinged = c.ping();
    ASSERT_FALSE(pinged.ok());
    EXPECT_EQ(pinged.error().kind, ClientError::Kind::Daemon);
    EXPECT_EQ(pinged.error().message(), "daemon returned error: busy");
    auto stopped = c.shutdown();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message(), "unexpected response from daemon");
    auto info = c.get_session_info("nope");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(*info, std::nullopt);
    auto token = c.get_git_credential("github.com");
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(*token, "t0ken");
    auto poll = c.poll_git_auth("github", "dev");
    // The poll succeeds as an exchange although its status is "error"; the client does not turn a
    // refused sign-in into a ClientError.
    ASSERT_TRUE(poll.ok());
    EXPECT_EQ(poll->status, "error");
    EXPECT_EQ(poll->message, "denied");
    EXPECT_TRUE(c.kill_session("s1", true).ok());
    EXPECT_EQ(daemon.seen(),
              (std::vector<std::string>{"Ping", "Shutdown", "GetSessionInfo", "GetGitCredential",
                                        "PollGitAuth", "KillSession"}));
    // All six requests shared one connection, so neither the Error nor the unexpected answer
    // caused a reconnect.
    EXPECT_EQ(daemon.connections(), 1);
}

TEST_F(ClientTest, ConnectUsesACompatibleDaemonWithoutStartingOne) {
    ScriptedDaemon daemon(
        compatible([](const protocol::Request&, int) -> Answers { return {resp::Pong{}}; }));
    auto c = DaemonClient::connect();
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_TRUE(c->ping().ok());
    EXPECT_EQ(daemon.seen(), (std::vector<std::string>{"Status", "Ping"}));
    // One connection for the probe's Status and one for the returned client, which carries the
    // Ping.
    EXPECT_EQ(daemon.connections(), 2);
}

TEST_F(ClientTest, ADaemonOfAnotherVersionIsAskedToShutDown) {
    ScriptedDaemon daemon([](const protocol::Request& request, int) -> Answers {
        if (std::holds_alternative<req::Status>(request)) {
            resp::Status old = compatible_status();
            // Any number other than PROTOCOL_VERSION would do; the test depends on 7 being
            // different from it.
            old.protocol_version = 7;
            return {old};
        }
        return {resp::Ok{}};
    });
    // The replacement cannot be started here (no program on PATH): the failure says so.
    auto c = DaemonClient::connect();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message(), "spawn error: could not locate tarvic binary");
    // The old daemon was asked to leave before the search for a binary failed, and the failure did
    // not trigger another probe.
    EXPECT_EQ(daemon.seen(), (std::vector<std::string>{"Status", "Shutdown"}));
}

// An Error in place of a Status leaves the version unknown, so the probe goes straight to starting
// a daemon and sends no Shutdown.
TEST_F(ClientTest, AnUnreadableStatusStartsADaemonWithoutShutdown) {
    ScriptedDaemon daemon(
        [](const protocol::Request&, int) -> Answers { return {resp::Error{"no"}}; });
    auto c = DaemonClient::connect();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().kind, ClientError::Kind::Spawn);
    EXPECT_EQ(daemon.seen(), (std::vector<std::string>{"Status"}));
}

TEST_F(ClientTest, WithoutADaemonConnectToEndpointFailsAndTouchesNothing) {
    // The directory has to exist first, as opening the file stream does not create it.
    ASSERT_TRUE(paths::ensure_dirs().ok());
    // Plants a pid file while nothing listens. The probe in connect() would run its check on it,
    // but connect_to_endpoint() must leave the file alone.
    std::ofstream(paths::pid_path()) << "999999";
    auto c = DaemonClient::connect_to_endpoint();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().kind, ClientError::Kind::Io);
    // The socket's path does not exist, hence this text and not a refused connection.
    EXPECT_EQ(c.error().message(), "I/O error: No such file or directory");
    EXPECT_TRUE(std::filesystem::exists(paths::pid_path()));
}

TEST_F(ClientTest, ASessionStreamSkipsHeartbeatsAndEndsOnGoodbye) {
    // Declared before the daemon, whose script captures it by reference, so it is destroyed after
    // the daemon.
    const types::SessionEvent data = types::session_event::Data{"s1", "aGk="};
    ScriptedDaemon daemon(compatible([&](const protocol::Request& request, int) -> Answers {
        if (std::holds_alternative<req::SubscribeSession>(request)) {
            // One request yields all four messages, so some may be read ahead along with the
            // SubscribeOk; the stream has to find them in the reader it took over.
            return {resp::SubscribeOk{}, resp::Heartbeat{}, resp::SessionEvent{data},
                    resp::Goodbye{"daemon shutting down (received signal)"}};
        }
        return {};
    }));
    auto stream = client().subscribe_session("s1");
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    // Passes over the heartbeat without returning it, so the first result is already the data
    // event.
    auto first = stream->next();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, data);
    // The Goodbye shows up as an empty event, not an error, and its reason is kept for
    // goodbye_reason().
    auto end = stream->next();
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(*end, std::nullopt);
    EXPECT_EQ(stream->goodbye_reason(), "daemon shutting down (received signal)");
}

// A refusal comes back from subscribe_session() itself, so no stream object exists for a session
// the daemon does not know.
TEST_F(ClientTest, ASessionStreamReportsTheDaemonsRefusal) {
    ScriptedDaemon daemon(compatible([](const protocol::Request&, int) -> Answers {
        return {resp::Error{"Session not found: s9"}};
    }));
    auto stream = client().subscribe_session("s9");
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().message(), "daemon returned error: Session not found: s9");
}

// Uses no fixture, since the errors are built directly and neither a daemon nor a home directory
// is involved.
TEST(ClientErrorTest, Texts) {
    struct Case {
        ClientError error;
        std::string text;
    };
    const Case cases[] = {
        {ClientError::from(protocol::ProtocolError::connection_closed()),
         "protocol error: connection closed"},
        {ClientError::from(sys::IoError::from_errno(ECONNREFUSED)),
         "I/O error: Connection refused"},
        {ClientError::from(spawn::SpawnError{spawn::SpawnError::Kind::StartTimeout, {}}),
         "spawn error: daemon failed to start within 5s"},
        {ClientError::daemon("Session not found: s1"),
         "daemon returned error: Session not found: s1"},
        {ClientError::unexpected_response(), "unexpected response from daemon"},
        {ClientError::not_connected(), "not connected to daemon"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
    // An end of input in the middle of a read counts as a broken connection and so allows the
    // retry.
    EXPECT_TRUE(
        ClientError::from(protocol::ProtocolError::io("early eof", 0)).is_connection_failure());
    // Unreadable JSON, an oversized frame and the daemon's own error all came over a connection
    // that worked, so request() must not retry on them.
    EXPECT_FALSE(ClientError::from(protocol::ProtocolError::json("x")).is_connection_failure());
    EXPECT_FALSE(
        ClientError::from(protocol::ProtocolError::frame_too_large(1)).is_connection_failure());
    EXPECT_FALSE(ClientError::daemon("x").is_connection_failure());
}

}  // namespace
}  // namespace tarvic::daemon
