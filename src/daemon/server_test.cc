// Tests of the running daemon on its real socket: the requests it serves itself, the change
// stream (filter, heartbeat, lag, unsubscribe), bad frames, and the way out.
#include "daemon/server.h"

#include <gtest/gtest.h>

#include "daemon/client.h"
#include "daemon/paths.h"
#include "daemon/test_support.h"

namespace tarvic::daemon {
namespace {

namespace fs = std::filesystem;
namespace req = protocol::request;
namespace resp = protocol::response;
using test::Peer;

// The entity type and action are fixed at "comment" and "created", so tests tell changes apart by
// project and id alone, and the log tags read comment:created:c1 and so on.
ChangeNotification change(std::string project, std::string id) {
    return ChangeNotification{std::move(project), "comment",    "created",
                              std::move(id),      std::nullopt, {}};
}

// SetUp leaves the daemon unstarted: a test calls start() itself, and so can first lower the log
// level, choose a heartbeat interval or, as the early stop test does, run a daemon with options of
// its own.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override { m_log = test::CapturedLog::install(log::Level::Debug); }
    void TearDown() override {
        // The daemon goes before the log, so what it logs on its way out still finds the capture
        // installed.
        m_daemon.reset();
        test::CapturedLog::uninstall();
    }

    void start(std::chrono::milliseconds heartbeat = std::chrono::seconds(30)) {
        server::Options options;
        options.heartbeat_interval = heartbeat;
        m_daemon.emplace(options);
    }

    // Each call opens a new connection, which counts as one more client for as long as the result
    // lives. The check is an EXPECT because gtest's ASSERT macros return no value and cannot stand
    // in a function that returns one.
    DaemonClient client() {
        auto client = DaemonClient::connect_to_endpoint();
        EXPECT_TRUE(client.ok());
        return std::move(*client);
    }

    void publish(std::string project, std::string id) {
        // The temporary client closes its connection at the end of this statement. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_TRUE(client().publish_change(change(std::move(project), std::move(id))).ok());
    }

    // A stream opened with SubscribeChanges, once the daemon has set it up.
    Peer subscriber(std::optional<std::string> project = std::nullopt) {
        // Counted before the request goes out, so the line of an earlier stream is not taken for
        // this one: with one stream open the wait below is for the second line. This holds only
        // while streams are opened one after another.
        const std::size_t before = m_log->count("SubscribeChanges START");
        Peer peer;
        peer.send(req::SubscribeChanges{std::move(project)});
        EXPECT_TRUE(m_log->wait_for("SubscribeChanges START", before + 1));
        return peer;
    }

    // Declared first and therefore destroyed last, after the daemon and the log.
    test::TestHome m_home;
    std::shared_ptr<test::CapturedLog> m_log;
    std::optional<test::RunningDaemon> m_daemon;
};

// Hyphenated lower-case hex of a random (version 4, RFC 4122 variant) UUID.
bool is_uuid_v4(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The groups are 8-4-4-4-12 digits long, which puts the dashes at 8, 13, 18 and 23. The
        // comparison below rejects both a missing dash and one anywhere else.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        if (!dash && std::isupper(static_cast<unsigned char>(text[i]))) return false;
    }
    // Position 14 opens the third group and holds the version. Position 19 opens the fourth, where
    // the variant's leading bits 10 leave only 8, 9, a or b.
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// The next change on a stream, past the heartbeats that come whenever the interval has passed
// (a test slowed down by a busy machine may see one at the default interval too).
std::optional<ChangeNotification> next_change(const Peer& peer) {
    // A read error or any other answer, such as a Pong or a Goodbye, gives nullopt, so a
    // comparison with an expected change fails instead of skipping over it.
    for (;;) {
        auto answer = peer.read();
        if (!answer.ok()) return std::nullopt;
        if (auto* event = std::get_if<resp::ChangeEvent>(&*answer)) return event->event;
        if (!std::holds_alternative<resp::Heartbeat>(*answer)) return std::nullopt;
    }
}

TEST_F(ServerTest, StatusDescribesThisRunAndCountsTheAskingClient) {
    // Taken before the daemon starts, so its uptime cannot exceed the span measured from here,
    // even with both cut to whole seconds.
    const auto before_start = std::chrono::steady_clock::now();
    start();
    auto first = client();
    auto status = first.status();
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(status->clients, 1u);
    // The age of this run, in whole seconds: no more than the test has waited for it (a busy
    // machine may take a second or more to get this far).
    EXPECT_LE(status->uptime_secs,
              static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::steady_clock::now() - before_start)
                                             .count()));
    EXPECT_EQ(status->version, "0.1.0");
    EXPECT_EQ(status->protocol_version, 4256227789u);
    EXPECT_TRUE(is_uuid_v4(status->daemon_generation)) << status->daemon_generation;

    // The first client stays connected, so the count rises to 2, while the generation must not
    // change within one run.
    auto second = client();
    auto again = second.status();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->clients, 2u);
    EXPECT_EQ(again->daemon_generation, status->daemon_generation);
    EXPECT_TRUE(first.ping().ok());
}

TEST_F(ServerTest, AFailedRequestLeavesTheConnectionUsable) {
    start();
    auto c = client();
    // No session was created, so the registry has no "s" to write to. The error must come back as
    // an answer, not as a closed connection.
    auto written = c.write_session("s", {104, 105});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "daemon returned error: Session not found: s");
    EXPECT_TRUE(c.ping().ok());
}

TEST_F(ServerTest, RequestsSentTogetherAreAnsweredInOrder) {
    start();
    Peer peer;
    std::string frames;
    for (const protocol::Request& request :
         {protocol::Request{req::Ping{}}, protocol::Request{req::UnsubscribeChanges{}},
          protocol::Request{req::ListSessions{}}, protocol::Request{req::Ping{}}}) {
        ASSERT_TRUE(protocol::append_frame(frames, protocol::serialize(request)).ok());
    }
    // All four frames go out in one write, so the daemon may hold later requests in its buffer
    // while it answers the first.
    ASSERT_TRUE(protocol::write_frames(peer.fd(), frames).ok());
    // The answers carry no request id, so their order is all that ties them to requests.
    // Unsubscribing outside a stream is answered with a plain Ok, and the session list is empty.
    const protocol::Response want[] = {resp::Pong{}, resp::Ok{}, resp::Sessions{}, resp::Pong{}};
    for (const auto& answer : want) {
        auto got = peer.read();
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, answer);
    }
}

TEST_F(ServerTest, AnswersHeldBackGoOutBeforeAStreamOrAnEnd) {
    start();
    struct Case {
        // Kept as raw text rather than a Request, so that a case can send a payload that does not
        // parse.
        std::string second_frame;  // after a Ping, in the same write
        bool stream;
    };
    const Case cases[] = {
        {protocol::serialize(protocol::Request{req::SubscribeChanges{}}), true},
        {"not json", false},
    };
    for (const Case& c : cases) {
        Peer peer;
        std::string frames;
        ASSERT_TRUE(
            protocol::append_frame(frames, protocol::serialize(protocol::Request{req::Ping{}}))
                .ok());
        ASSERT_TRUE(protocol::append_frame(frames, c.second_frame).ok());
        ASSERT_TRUE(protocol::write_frames(peer.fd(), frames).ok());
        // The Pong must arrive although the next frame is already with the daemon and will be
        // answered by no ordinary reply.
        auto pong = peer.read();
        ASSERT_TRUE(pong.ok()) << pong.error().message();
        EXPECT_EQ(*pong, protocol::Response{resp::Pong{}});
        if (c.stream) {
            ASSERT_TRUE(m_log->wait_for("SubscribeChanges START"));
            publish("p1", "c1");
            EXPECT_EQ(next_change(peer), change("p1", "c1"));
        } else {
            EXPECT_FALSE(peer.read().ok());
        }
    }
}

TEST_F(ServerTest, AChangeStreamPassesOnlyItsProjectsChanges) {
    start();
    Peer only_p1 = subscriber("p1");
    Peer all = subscriber();
    publish("p1", "c1");
    publish("p2", "c2");
    publish("p1", "c3");
    EXPECT_EQ(next_change(only_p1), change("p1", "c1"));
    // c2 was published between c1 and c3, so getting c3 here shows that it was skipped and not
    // merely late.
    EXPECT_EQ(next_change(only_p1), change("p1", "c3"));
    EXPECT_EQ(next_change(all), change("p1", "c1"));
    EXPECT_EQ(next_change(all), change("p2", "c2"));
    EXPECT_EQ(next_change(all), change("p1", "c3"));
    EXPECT_EQ(
        m_log->count(
            "[evt server] fanout FILTER-MISS tag=comment:created:c2 event_project=p2 filter=p1"),
        1u);
    EXPECT_EQ(m_log->count("[evt server] PublishChange ACK tag=comment:created:c1 delivered=2"),
              1u);
}

TEST_F(ServerTest, AnIdleStreamGetsHeartbeats) {
    start(std::chrono::milliseconds(50));
    Peer peer = subscriber();
    // Nothing has been published yet, so whatever arrives has to be a heartbeat.
    for (int i = 0; i < 2; ++i) {
        auto answer = peer.read();
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        EXPECT_EQ(*answer, protocol::Response{resp::Heartbeat{}});
    }
    EXPECT_TRUE(m_log->wait_for("DEBUG tarvic_daemon::server: [evt server] HEARTBEAT sent", 2));
    // Changes still come between heartbeats.
    publish("p1", "c1");
    for (;;) {
        auto answer = peer.read();
        ASSERT_TRUE(answer.ok());
        if (std::holds_alternative<resp::Heartbeat>(*answer)) continue;
        EXPECT_EQ(*answer, protocol::Response{resp::ChangeEvent{change("p1", "c1")}});
        break;
    }
}

// A stream whose client reads nothing falls behind: it loses the oldest changes and its log
// says how many, while the broker, the other stream and other requests go on. Every change is
// either delivered or counted as lost, on both streams. Heartbeats come between the changes.
TEST_F(ServerTest, AStreamThatDoesNotReadLosesTheOldestAndBlocksNobody) {
    // Keeps debug lines, such as the one for each heartbeat, out of the capture. The LAGGED lines
    // added up below must still pass this level.
    log::set_level(log::Level::Info);
    start(std::chrono::milliseconds(100));
    Peer stalled = subscriber();
    Peer reading = subscriber();
    // Enough changes to overfill what the socket and the daemon hold for a client that does not
    // read; the test needs real losses.
    constexpr int CHANGES = 6000;
    std::size_t read_by_reader = 0;
    std::thread reader([&] {
        while (auto got = next_change(reading)) {
            ++read_by_reader;
            if (got->entity_id == "end") break;
        }
    });
    // One connection for all the changes keeps them in order, with the "end" marker last.
    auto publisher = client();
    for (int i = 0; i < CHANGES; ++i) {
        ASSERT_TRUE(publisher.publish_change(change("p", std::to_string(i))).ok());
    }
    // A new connection, made while the stalled stream is still unread, must be accepted and
    // answered.
    EXPECT_TRUE(client().ping().ok());
    // Losses take the oldest changes, so the newest one survives and can mark the end on both
    // streams.
    ASSERT_TRUE(publisher.publish_change(change("p", "end")).ok());

    std::size_t read_by_stalled = 0;
    for (;;) {
        auto got = next_change(stalled);
        ASSERT_TRUE(got.has_value()) << "the stalled stream ended";
        ++read_by_stalled;
        if (got->entity_id == "end") break;
    }
    // The reader's count may be read only after the join, since the thread writes it without a
    // lock.
    reader.join();
    std::uint64_t dropped = 0;
    constexpr std::string_view lagged = "[evt server] fanout LAGGED dropped=";
    for (const auto& line : m_log->lines()) {
        const auto at = line.find(lagged);
        if (at == std::string::npos) continue;
        EXPECT_TRUE(line.ends_with(" (receiver catching up)")) << line;
        // stoull stops at the first character that is not a digit, so "dropped=120 (receiver
        // catching up)" adds 120. A stream may report several losses, and both streams are added
        // together.
        dropped += std::stoull(line.substr(at + lagged.size()));
    }
    EXPECT_LT(read_by_stalled, static_cast<std::size_t>(CHANGES + 1));
    EXPECT_GT(dropped, 0u);
    // Both streams were due 6001 changes, 12002 in all. If the reader got 6001 and the stalled
    // stream 4000, the log must account for 2001.
    EXPECT_EQ(read_by_stalled + read_by_reader + dropped, 2u * (CHANGES + 1));
}

TEST_F(ServerTest, OtherRequestsDuringAStreamAreNotAnswered) {
    start();
    Peer peer = subscriber();
    peer.send(req::Ping{});
    ASSERT_TRUE(m_log->wait_for(
        "WARN tarvic_daemon::server: Received non-unsubscribe request during change stream: Ping"));
    publish("p1", "c1");
    // A Pong sent in reply to the Ping would come first and make next_change return nullopt.
    EXPECT_EQ(next_change(peer), change("p1", "c1"));
}

TEST_F(ServerTest, UnsubscribingReturnsTheConnectionToRequests) {
    start();
    auto stream = client().subscribe_changes(std::nullopt);
    ASSERT_TRUE(stream.ok());
    ASSERT_TRUE(m_log->wait_for("SubscribeChanges START"));
    publish("p1", "c1");
    auto event = stream->next();
    ASSERT_TRUE(event.ok());
    EXPECT_EQ(event->kind, ChangeStream::Event::Kind::Change);
    EXPECT_EQ(event->change, change("p1", "c1"));
    auto back = std::move(*stream).unsubscribe();
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(m_log->count("INFO tarvic_daemon::server: Client unsubscribed from change broker"),
              1u);
    EXPECT_TRUE(back->ping().ok());
    // Published on the broker directly: zero receivers shows that the unsubscribed stream has left
    // nothing behind.
    EXPECT_EQ(m_daemon->state().broker->publish(change("p1", "c2")), 0u);
}

TEST_F(ServerTest, AFrameThatCannotBeReadEndsOnlyItsConnection) {
    start();
    // A healthy stream beside the bad ones. It is the one client that remains in the disconnect
    // lines below.
    Peer stream = subscriber();
    struct Case {
        std::string bytes;
        std::string logged;
    };
    // A frame starts with its length in four big-endian bytes: the first case announces 2 bytes
    // and sends {}, the second announces 4294967295. The explicit string lengths are needed
    // because the first literal contains zero bytes.
    const Case cases[] = {
        {std::string("\0\0\0\2{}", 6),
         "Error reading from client: JSON error: missing field `type`"},
        {std::string("\xff\xff\xff\xff", 4),
         "Error reading from client: frame too large: 4294967295 bytes (max 16777216)"},
    };
    std::size_t ended = 0;
    for (const Case& c : cases) {
        Peer bad;
        ASSERT_TRUE(protocol::write_frames(bad.fd(), c.bytes).ok());
        auto answer = bad.read();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().kind, protocol::ProtocolError::Kind::ConnectionClosed);
        // The same line appears once per case, so the wait is for one more each round: 1, then 2.
        ASSERT_TRUE(m_log->wait_for("Client disconnected (remaining: 1)", ++ended));
        EXPECT_EQ(m_log->count(c.logged), 1u) << c.logged;
    }
    publish("p1", "c1");
    EXPECT_EQ(next_change(stream), change("p1", "c1"));
}

TEST_F(ServerTest, ShutdownSaysGoodbyeToStreamsAndRemovesTheFiles) {
    start();
    Peer stream = subscriber();
    auto c = client();
    ASSERT_TRUE(c.shutdown().ok());
    auto goodbye = stream.read();
    ASSERT_TRUE(goodbye.ok());
    EXPECT_EQ(*goodbye,
              protocol::Response{resp::Goodbye{"daemon shutting down (requested by client)"}});
    auto ended = m_daemon->wait_for_end();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->ok());
    EXPECT_FALSE(fs::exists(paths::socket_path()));
    EXPECT_FALSE(fs::exists(paths::pid_path()));
    std::vector<std::string> way_out;
    for (const auto& line : m_log->lines()) {
        for (const char* step : {"Shutdown requested by client", "Shutting down daemon",
                                 "Cleaned up PID file", "Daemon exited cleanly"}) {
            if (line == std::string("INFO tarvic_daemon::server: ") + step) way_out.push_back(step);
        }
    }
    // Comparing the whole list catches a step that is missing, repeated or out of order.
    EXPECT_EQ(way_out,
              (std::vector<std::string>{"Shutdown requested by client", "Shutting down daemon",
                                        "Cleaned up PID file", "Daemon exited cleanly"}));
}

TEST_F(ServerTest, AStopFiredBeforeTheLoopWaitsIsNotLost) {
    server::Options options;
    // Fires before the daemon has begun to wait for a stop, so the stop has to be remembered until
    // it does.
    options.on_listening = [](DaemonState& state) { state.shutdown.fire(); };
    test::RunningDaemon daemon(options);
    auto ended = daemon.wait_for_end();
    ASSERT_TRUE(ended.has_value()) << "the daemon missed its stop";
    EXPECT_TRUE(ended->ok());
}

TEST_F(ServerTest, TheClientCountFollowsConnections) {
    start();
    {
        auto leaving = client();
        // The answer proves that the daemon had taken on this connection before the scope closes
        // it.
        ASSERT_TRUE(leaving.ping().ok());
    }
    // The daemon notices a closed connection in its own time, so asking at once could still count
    // the old client.
    ASSERT_TRUE(m_log->wait_for("INFO tarvic_daemon::server: Client disconnected (remaining: 0)"));
    auto status = client().status();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->clients, 1u);
}

}  // namespace
}  // namespace tarvic::daemon
