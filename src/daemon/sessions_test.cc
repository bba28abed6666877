// Sessions on real pseudo-terminals through a daemon run in the test: replay around the ring's
// size and the cursor after it, exit codes, kill, duplicate ids, labels, resize, emulator replies,
// notifications, long commands, descriptor and child hygiene, synchronized output and bad input
// (sessions under load: sessions_flow_test.cc).
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "daemon/sessions/registry.h"
#include "daemon/sessions/replay.h"
#include "daemon/sessions_test_fixture.h"
#include "platform/io.h"

namespace tarvic::daemon {
namespace {

namespace fs = std::filesystem;
namespace req = protocol::request;
namespace resp = protocol::response;
namespace ev = types::session_event;
using test::is_own_child;
using test::pattern;
using test::Peer;
using test::Received;
using test::SessionsTest;

constexpr std::size_t RING = sessions::ReplayBuffer::CAPACITY;
const std::string HIDE_CURSOR = "\x1b[?25l";
const std::string SHOW_CURSOR = "\x1b[?25h";

// The replay as it should be: a reset and a hidden cursor, the last ring full of `output`, and
// the cursor shown again when the screen shows it.
std::string expected_replay(std::string_view output, bool shown) {
    const std::size_t kept = std::min(output.size(), RING);
    return "\x1b"
           "c" +
           HIDE_CURSOR + std::string(output.substr(output.size() - kept)) +
           (shown ? SHOW_CURSOR : "");
}

TEST_F(SessionsTest, ReplayHoldsTheLastRingFullOfOutputInOrder) {
    for (std::size_t size : {RING, RING + 1, 2 * RING + 1000}) {
        SCOPED_TRACE(size);
        const fs::path file = home.root() / "out.txt";
        const std::string text = pattern(size);
        std::ofstream(file, std::ios::binary) << text;
        const std::string id = "replay-" + std::to_string(size);
        const std::string bytes = replay_after_exit(options(id, {"/bin/cat", file.string()}));
        // The program never hid the cursor: the replay ends by showing it.
        const std::string expected = expected_replay(text, true);
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(bytes == expected);
    }
}

TEST_F(SessionsTest, ReplayEndsShowingTheCursorOnlyWhenTheScreenShowsIt) {
    // More than the ring holds: a sequence before it is not replayed, yet the screen keeps it.
    const std::string long_text = pattern(2 * RING);
    const fs::path file = home.root() / "long.txt";
    std::ofstream(file, std::ios::binary) << long_text;
    const std::string cat = "cat '" + file.string() + "'";
    struct Case {
        const char* name;
        std::string script;
        std::string output;
        bool shown;
    };
    const Case cases[] = {
        {"plain output", "printf abc", "abc", true},
        {"hidden at the end", "printf 'a\\033[?25lb'", "a" + HIDE_CURSOR + "b", false},
        {"hidden, then shown", "printf '\\033[?25la\\033[?25hb'",
         HIDE_CURSOR + "a" + SHOW_CURSOR + "b", true},
        {"hidden before what the ring holds", "printf '\\033[?25l'; " + cat,
         HIDE_CURSOR + long_text, false},
        {"shown again after a hidden stretch longer than the ring",
         "printf '\\033[?25l'; " + cat + "; printf '\\033[?25h'",
         HIDE_CURSOR + long_text + SHOW_CURSOR, true},
        {"a full reset shows it", "printf '\\033[?25l\\033c'", HIDE_CURSOR + "\x1b" + "c", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = replay_after_exit(options("cursor", {"/bin/sh", "-c", c.script}));
        const std::string expected = expected_replay(c.output, c.shown);
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(bytes == expected);
        ASSERT_TRUE(client->kill_session("cursor", true).ok());
    }
}

TEST_F(SessionsTest, ExitCodesAreZeroForSuccessAndOneOtherwise) {
    struct Case {
        const char* script;
        std::int32_t code;
    };
    for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 1}, Case{"kill -9 $$", 1}}) {
        SCOPED_TRACE(c.script);
        Changes changes(*client);
        create(options("exit", {"/bin/sh", "-c", c.script}));
        const auto change = changes.wait("exited", "exit");
        ASSERT_TRUE(change.data.session.has_value());
        EXPECT_EQ(change.data.session->exit_code, c.code);
        auto info = client->get_session_info("exit");
        ASSERT_TRUE(info.ok() && info->has_value());
        EXPECT_EQ((*info)->status, types::SessionStatus::Exited);
        EXPECT_EQ((*info)->exit_code, c.code);
        ASSERT_TRUE(client->kill_session("exit", true).ok());
    }
}

TEST_F(SessionsTest, KillEndsTheChildAndTellsSubscribersWhetherToRemove) {
    for (bool remove : {false, true}) {
        const auto info = create(options("victim", {"/bin/sleep", "1000"}));
        Changes changes(*client);
        Peer viewer;
        subscribe(viewer, "victim");
        ASSERT_TRUE(client->kill_session("victim", remove).ok());
        changes.wait("removed", "victim");
        // The kill's own exit event says whether to remove (the reader's never does).
        stream_until(viewer, [remove](const Received& r) {
            for (const auto& e : r.events) {
                auto* exit = std::get_if<ev::Exit>(&e);
                if (exit && exit->exit_code == 1 && exit->should_remove == remove) return true;
            }
            return false;
        });
        auto listed = client->list_sessions(std::nullopt);
        ASSERT_TRUE(listed.ok());
        EXPECT_TRUE(listed->empty());
        // The child is gone and reaped.
        changes.wait("exited", "victim");
        EXPECT_NE(::kill(static_cast<pid_t>(info.pid), 0), 0);
    }
    // Killing what is not there succeeds.
    EXPECT_TRUE(client->kill_session("victim", true).ok());
}

TEST_F(SessionsTest, ADuplicateIdEndsTheFirstChildAndKeepsOneSession) {
    const auto first = create(options("dup", {"/bin/sleep", "1000"}));
    const auto second = create(options("dup", {"/bin/sleep", "1000"}));
    EXPECT_NE(first.pid, second.pid);
    EXPECT_NE(::kill(static_cast<pid_t>(first.pid), 0), 0) << "first child still there";
    auto listed = client->list_sessions(std::nullopt);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().pid, second.pid);
}

// Creates of one id that race take turns: each ends the child the one before started, so that
// whatever the order, one session is left and no child without a session.
TEST_F(SessionsTest, CreatesOfOneIdAtOnceLeaveOneSessionAndNoOtherChild) {
    constexpr int RACERS = 16;
    std::vector<std::uint32_t> pids(RACERS);
    std::vector<std::thread> racers;
    for (int i = 0; i < RACERS; ++i) {
        racers.emplace_back([this, &pids, i] {
            auto own = DaemonClient::connect_to_endpoint();
            if (!own.ok()) return;
            auto info = own->create_session(options("raced", {"/bin/sleep", "1000"}));
            if (info.ok()) pids[static_cast<std::size_t>(i)] = info->pid;
        });
    }
    for (auto& racer : racers) racer.join();
    ASSERT_EQ(std::count(pids.begin(), pids.end(), 0u), 0) << "a create failed";
    auto listed = client->list_sessions(std::nullopt);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    for (auto pid : pids) {
        EXPECT_EQ(is_own_child(pid), pid == listed->front().pid) << "child " << pid;
    }
}

TEST_F(SessionsTest, LabelsAreNumberedPerBaseLabelAcrossKills) {
    EXPECT_EQ(create(options("c1", {"/bin/sleep", "1000"}, "Claude")).label, "Claude #1");
    EXPECT_EQ(create(options("c2", {"/bin/sleep", "1000"}, "Claude")).label, "Claude #2");
    EXPECT_EQ(create(options("b1", {"/bin/sleep", "1000"}, "Build")).label, "Build #1");
    ASSERT_TRUE(client->kill_session("c2", true).ok());
    EXPECT_EQ(create(options("c3", {"/bin/sleep", "1000"}, "Claude")).label, "Claude #3");
}

// The first "<rows> <cols>" line `stty size` printed in `output`; empty when there is none yet.
std::string printed_size(const std::string& output) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t end = output.find("\r\n"); end != std::string::npos;
         end = output.find("\r\n", end + 1)) {
        std::size_t start = end;
        while (start > 0 && (digit(output[start - 1]) || output[start - 1] == ' ')) --start;
        while (start < end && output[start] == ' ') ++start;
        const std::string line = output.substr(start, end - start);
        const std::size_t space = line.find(' ');
        if (space != std::string::npos && space > 0 && space + 1 < line.size() &&
            line.find(' ', space + 1) == std::string::npos) {
            return line;
        }
    }
    return {};
}

TEST_F(SessionsTest, InputSentOnceAResizeIsAnsweredSeesTheNewSize) {
    // Letters only, so that nothing in it reads as a size. It leaves the emulator behind the
    // program, and the resize waits behind that output for the command processor: long enough
    // to show an answer that does not wait, short enough for a slowed processor (a loaded
    // machine, ThreadSanitizer) to apply the size well within the wait's bound, after which the
    // answer goes out anyway.
    const fs::path big = home.root() / "big.txt";
    {
        std::ofstream out(big);
        for (int line = 0; line < 3'000; ++line) out << std::string(70, 'a' + line % 26) << "\n";
    }
    create(options("size", {}));
    Peer viewer;
    subscribe(viewer, "size");
    for (std::uint16_t round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::uint16_t cols = 90 + round;
        const std::uint16_t rows = 30 + round;
        const std::string cat = "cat " + big.string() + "\n";
        ASSERT_TRUE(client->write_session("size", {cat.begin(), cat.end()}).ok());
        stream_until(viewer, output_has(std::string(70, 'a')));
        ASSERT_TRUE(client->resize_session("size", cols, rows).ok());
        const std::string command = "stty size\n";
        ASSERT_TRUE(client->write_session("size", {command.begin(), command.end()}).ok());
        const Received got =
            stream_until(viewer, [](const Received& r) { return !printed_size(r.output).empty(); });
        EXPECT_EQ(printed_size(got.output), std::to_string(rows) + " " + std::to_string(cols));
        // Subscribers got the resized screen before anything the program wrote at that size.
        const std::string snapshot = R"({"cols":)" + std::to_string(cols) + ",";
        EXPECT_TRUE(std::any_of(got.events.begin(), got.events.end(), [&](const auto& e) {
            auto* diff = std::get_if<ev::GridDiff>(&e);
            return diff != nullptr && diff->diff.text.starts_with(snapshot);
        }));
    }
    auto info = client->get_session_info("size");
    ASSERT_TRUE(info.ok() && info->has_value());
    EXPECT_EQ((*info)->cols, 95);
    EXPECT_EQ((*info)->rows, 35);
}

TEST_F(SessionsTest, TheEmulatorAnswersACursorPositionQuery) {
    Changes changes(*client);
    create(options("cpr",
                   {"/bin/sh", "-c",
                    "stty raw -echo; printf '\\033[6n'; head -c 6 | tr '\\033' E; sleep 1000"}));
    Peer viewer;
    subscribe(viewer, "cpr");
    stream_until(viewer, output_has("E[1;1R"));
}

TEST_F(SessionsTest, AnOscNotificationOfAnActionSessionReachesSubscribers) {
    auto o = options("osc", {"/bin/sh", "-c", "read x; printf '\\033]9;hello\\007'; sleep 1000"});
    o.action_id = "action-1";
    create(o);
    Peer viewer;
    subscribe(viewer, "osc");
    ASSERT_TRUE(client->write_session("osc", {'\n'}).ok());
    auto got = stream_until(viewer, has_event<ev::Notification>());
    std::vector<std::size_t> kinds;
    for (const auto& e : got.events) {
        if (std::holds_alternative<ev::OscEvent>(e) || std::holds_alternative<ev::NeedsInput>(e) ||
            std::holds_alternative<ev::Notification>(e)) {
            kinds.push_back(e.index());
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::size_t>{2, 5, 4}));
    EXPECT_EQ(std::get<ev::Notification>(got.events.back()).body, "hello");
    auto info = client->get_session_info("osc");
    ASSERT_TRUE(info.ok() && info->has_value());
    EXPECT_TRUE((*info)->needs_input);
}

// The session's events end with its last producer: its subscribers see the end once they have
// written what waits, and once they let go, nothing holds the session (its replay) any more.
TEST_F(SessionsTest, AKilledSessionEndsItsSubscriptionsAndIsFreed) {
    auto closing = platform::Notifier::create();
    ASSERT_TRUE(closing.ok());
    sessions::SessionRegistry registry(std::make_shared<EventBroker>(), std::move(*closing));
    ASSERT_TRUE(registry.create_session(options("freed", {"/bin/sleep", "1000"})).ok());
    auto made = platform::Notifier::create();
    ASSERT_TRUE(made.ok());
    auto wake = std::make_shared<const platform::Notifier>(std::move(*made));
    std::weak_ptr<sessions::SessionCore> core;
    {
        auto subscription = registry.subscribe_session("freed", "t", wake);
        ASSERT_TRUE(subscription.ok());
        core = subscription->session;
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        platform::Fd ours(pair[0]), theirs(pair[1]);
        subscription->sink->attach(ours.get());
        registry.kill_session("freed", true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!subscription->sink->drained_and_closed()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the events never ended";
            pollfd woken{wake->fd(), POLLIN, 0};
            ::poll(&woken, 1, 100);
            wake->clear();
            ASSERT_TRUE(subscription->sink->flush());
            char sink[4096];
            while (::recv(theirs.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
        EXPECT_TRUE(subscription->end());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!core.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(core.expired()) << "the session outlived its end";
}

TEST_F(SessionsTest, SubscriberTagsArePublishedAsTheyComeAndGo) {
    create(options("tags", {"/bin/sleep", "1000"}));
    Changes changes(*client);
    Peer first;
    subscribe(first, "tags", "desktop");
    auto change = changes.wait("subscriber-changed", "tags");
    Peer second;
    subscribe(second, "tags", "desktop");
    change = changes.wait("subscriber-changed", "tags");
    EXPECT_EQ(change.data.session->subscriber_count, 2u);
    first.send(req::UnsubscribeSession{"other"});
    change = changes.wait("subscriber-changed", "tags");
    EXPECT_EQ(change.data.session->subscriber_tags, (std::vector<std::string>{"desktop"}));
    // Back in the request loop, once the events sent before the stream ended are read.
    first.send(req::Ping{});
    auto pong = first.read();
    while (pong.ok() && std::holds_alternative<resp::SessionEvent>(*pong)) pong = first.read();
    ASSERT_TRUE(pong.ok());
    EXPECT_TRUE(std::holds_alternative<resp::Pong>(*pong));
}

TEST_F(SessionsTest, ALongCommandIsSourcedFromAPrivateFileWrittenBeforeTheProgramStarts) {
    const fs::path file = home.root() / "XDG_RUNTIME_DIR" / "tarvic-cmd-my-job-long-cmd";
    // The program finds the file as it starts.
    auto o = options(
        "long-cmd-session",
        {"/bin/sh", "-c", "[ -f '" + file.string() + "' ] && echo FILE-AT-START; exec /bin/sh"});
    o.label = "My Job";
    o.command = "echo " + std::string(600, 'z') + " && echo LONG-DONE\r\n\n";
    create(o);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Peer viewer;
    subscribe(viewer, "long-cmd-session");
    const Received got = stream_until(viewer, output_has("LONG-DONE\r\n"));
    EXPECT_NE(got.output.find("FILE-AT-START"), std::string::npos);
    ASSERT_TRUE(client->kill_session("long-cmd-session", true).ok());
    EXPECT_FALSE(fs::exists(file));
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

TEST_F(SessionsTest, CreateAndKillCyclesLeaveNoDescriptorsOrChildren) {
    // An answered request shows the daemon has taken this connection in, so that its side of
    // the connection is counted before the cycles.
    ASSERT_TRUE(client->list_sessions(std::nullopt).ok());
    const std::size_t before = open_descriptors();
    std::vector<std::uint32_t> pids;
    for (int i = 0; i < 100; ++i) {
        pids.push_back(create(options("cycle", {"/bin/cat"})).pid);
        ASSERT_TRUE(client->kill_session("cycle", i % 2 == 0).ok());
    }
    // Each killed session's reader, command processor and reaper end by themselves.
    auto& registry = *daemon.state().sessions;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (registry.running_threads() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(registry.running_threads(), 0u);
    EXPECT_LE(open_descriptors(), before);
    for (auto pid : pids) EXPECT_FALSE(is_own_child(pid)) << "child " << pid << " not reaped";
}

// Waits (at most 10 s) for the child `pid` of this process to end and reaps it; how it ended,
// or none on time-out.
std::optional<siginfo_t> reap_within(pid_t pid) {
    const auto end = platform::watch_end(pid);
    if (!end.ok()) return std::nullopt;
    pollfd one{end->get(), POLLIN, 0};
    if (::poll(&one, 1, 10'000) != 1) return std::nullopt;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0) return std::nullopt;
    return info;
}

TEST_F(SessionsTest, ADaemonStopEndsTheSessionThreadsAndHangsUpTheTerminals) {
    // A program that ignores the hangup keeps running: the stop neither kills nor waits for it.
    create(options("stays", {"/bin/sh", "-c", "trap '' HUP; echo READY; exec sleep 1000"}));
    create(options("hangs-up", {"/bin/cat"}));
    {
        Peer viewer;
        subscribe(viewer, "stays");
        stream_until(viewer, output_has("READY"));
        // Answered only once the stream has ended and let its session go.
        viewer.send(req::UnsubscribeSession{"stays"});
        viewer.send(req::Ping{});
        stream_until(viewer, [&](const Received&) {
            auto answer = viewer.read();
            return !answer.ok() || std::holds_alternative<resp::Pong>(*answer);
        });
    }
    const auto stays = client->get_session_info("stays");
    const auto hangs_up = client->get_session_info("hangs-up");
    ASSERT_TRUE(stays.ok() && stays->has_value() && hangs_up.ok() && hangs_up->has_value());
    const auto stays_pid = static_cast<pid_t>((*stays)->pid);
    const auto cat_pid = static_cast<pid_t>((*hangs_up)->pid);
    struct EndsAtLast {
        pid_t pid;
        ~EndsAtLast() {
            ::kill(pid, SIGKILL);
            (void)reap_within(pid);
        }
    } guard{stays_pid};

    // The state goes with the daemon's last connection; the registry is kept to look at.
    const auto registry = daemon.state().sessions;
    ASSERT_TRUE(client->shutdown().ok());
    ASSERT_TRUE(daemon.wait_for_end().has_value());
    EXPECT_EQ(registry->running_threads(), 0u);
    auto refused = registry->create_session(options("late", {"/bin/cat"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Daemon is shutting down");

    // The terminals hung up: cat ends by the hangup, the other child is still there.
    const auto cat_end = reap_within(cat_pid);
    ASSERT_TRUE(cat_end.has_value());
    EXPECT_EQ(cat_end->si_code, CLD_KILLED);
    EXPECT_EQ(cat_end->si_status, SIGHUP);
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(stays_pid), &info, WEXITED | WNOHANG), 0);
    EXPECT_EQ(info.si_pid, 0) << "the child that ignores the hangup ended";
}

TEST_F(SessionsTest, SynchronizedOutputIsReleasedWhenTheProgramGoesQuiet) {
    create(options("sync", {"/bin/sh", "-c", "read x; printf '\\033[?2026hSYNCED'; sleep 1000"}));
    Peer viewer;
    subscribe(viewer, "sync");
    ASSERT_TRUE(client->write_session("sync", {'\n'}).ok());
    // The diff that carries the text comes only from the release, with no output after it.
    stream_until(viewer, [](const Received& got) {
        for (const auto& e : got.events) {
            auto* diff = std::get_if<ev::GridDiff>(&e);
            if (diff && diff->diff.text.find("SYNCED") != std::string::npos) return true;
        }
        return false;
    });
}

// A project folder that is gone and a program that is missing are told apart, and the folder is
// named; neither leaves a session.
TEST_F(SessionsTest, AStartThatFailsNamesTheMissingWorkingDirectory) {
    const fs::path gone = home.root() / "gone";
    auto o = options("no-dir", {"/bin/sleep", "1000"});
    o.project_path = gone.string();
    auto in_gone = client->create_session(o);
    ASSERT_FALSE(in_gone.ok());
    EXPECT_EQ(in_gone.error().message(),
              "daemon returned error: Failed to spawn process: working "
              "directory " +
                  gone.string() + ": No such file or directory");
    auto no_program = client->create_session(options("no-program", {"/no/such/program"}));
    ASSERT_FALSE(no_program.ok());
    EXPECT_EQ(no_program.error().message(),
              "daemon returned error: Failed to spawn process: No such file or directory");
    EXPECT_TRUE(client->list_sessions(std::nullopt)->empty());
}

TEST_F(SessionsTest, BadInputIsRefusedOrContained) {
    for (const char* id : {"", "bad\nid", "esc\x1b"}) {
        auto refused = client->create_session(options(id, {"/bin/sleep", "1000"}));
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().message().find("Invalid session id"), std::string::npos);
    }
    EXPECT_FALSE(client->create_session(options("ok", {"/bin/sleep", "1"}, "bad\rlabel")).ok());

    create(options("raw", {"/bin/sh", "-c", "stty raw -echo; cat >/dev/null"}));
    for (auto [cols, rows, want_cols, want_rows] :
         {std::tuple{0, 0, 4, 1}, std::tuple{65535, 65535, 1000, 1000}}) {
        ASSERT_TRUE(client->resize_session("raw", cols, rows).ok());
        auto info = client->get_session_info("raw");
        ASSERT_TRUE(info.ok() && info->has_value());
        EXPECT_EQ((*info)->cols, want_cols);
        EXPECT_EQ((*info)->rows, want_rows);
    }
    using namespace term::input_event;
    for (const term::InputEvent& event :
         {term::InputEvent{Wheel{INT32_MIN, UINT32_MAX}}, term::InputEvent{CursorMove{INT32_MIN}},
          term::InputEvent{
              Mouse{term::MouseButton::WheelDown, term::MouseAction::Move, 65535, 65535, {}}},
          term::InputEvent{Paste{std::string(100'000, 'p')}}}) {
        EXPECT_TRUE(client->send_input("raw", event).ok());
    }
    // A payload above the frame limit ends that connection only.
    {
        Peer peer;
        const std::vector<std::uint8_t> huge(16 * 1024 * 1024, 'a');
        (void)protocol::write_message(peer.fd(), protocol::Request{req::WriteSession{"raw", huge}});
        EXPECT_FALSE(peer.read().ok());
    }
    const std::vector<std::uint8_t> chunked(64 * 1024, 'w');
    EXPECT_TRUE(client->write_session("raw", chunked).ok());
    EXPECT_TRUE(client->ping().ok());
}

}  // namespace
}  // namespace tarvic::daemon
