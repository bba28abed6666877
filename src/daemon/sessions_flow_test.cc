// Sessions under load through a daemon run in the test: a flood nobody reads, a stalled
// subscriber beside a reading one, a scrollback range too large for one message, screen diffs and
// output fed in order however busy the command processor is, and programs that read their input
// slowly or never.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/sessions/registry.h"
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

TEST_F(SessionsTest, AFloodWithoutReadersLeavesTheDaemonAnsweringWithBoundedMemory) {
    create(options("flood", {"/bin/sh", "-c", "yes 0123456789abcdefghijklmnopqrstuvwxyz"}));
    Peer lazy;  // subscribed, never reading
    subscribe(lazy, "flood");
    create(options("calm", {"/bin/cat"}));
    Peer viewer;
    subscribe(viewer, "calm");
    for (int round = 0; round < 20; ++round) {
        const std::string line = "round" + std::to_string(round) + "\n";
        ASSERT_TRUE(client->write_session("calm", {line.begin(), line.end()}).ok());
        stream_until(viewer, output_has("round" + std::to_string(round) + "\r\n"));
    }
    // Resident memory stays far below what unbounded queues would reach by now.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    EXPECT_LT(resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), 2ull << 30);
}

TEST_F(SessionsTest, AStalledSubscriberLosesTheOldestWhileAReadingOneGetsEveryByteOnce) {
    const auto log = test::CapturedLog::install(log::Level::Info);
    const struct Uninstall {
        ~Uninstall() { test::CapturedLog::uninstall(); }
    } uninstall;
    // Numbered lines: a chunk lost, doubled or out of order shows in the text. Far more events
    // than the session keeps for its subscribers.
    const std::size_t lines = 1'000'000;
    std::string expected;
    for (std::size_t i = 1; i <= lines; ++i) expected += std::to_string(i) + "\n";
    expected += "burst-done";
    create(options("burst", {"/bin/sh", "-c",
                             "stty -opost; read go; seq 1 " + std::to_string(lines) +
                                 "; echo burst-done; exec sleep 600"}));
    Peer stalled;  // reads nothing until the burst is over: far more than its socket holds
    subscribe(stalled, "burst");
    Peer viewer;
    subscribe(viewer, "burst");
    ASSERT_TRUE(client->write_session("burst", {'\n'}).ok());
    const Received seen = stream_until(viewer, output_has("burst-done"));
    const std::size_t at = seen.output.find(expected);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(seen.output.find(expected, at + 1), std::string::npos);
    // Once it reads: whole events, the oldest of those it missed lost, the newest there, and
    // the loss in the log.
    const Received late = stream_until(stalled, output_has("burst-done"));
    EXPECT_EQ(late.output.find(expected), std::string::npos);
    const std::string tail = expected.substr(expected.size() - 100'000);
    EXPECT_NE(late.output.find(tail), std::string::npos);
    EXPECT_TRUE(log->wait_for("WARN tarvic_daemon::server: Client lagged "));
    for (const auto& line : log->lines()) {
        if (line.find("Client lagged") != std::string::npos) {
            EXPECT_TRUE(line.ends_with(" events for session burst")) << line;
        }
    }
}

// The text of a gridDiff or scrollback range as its cells' texts, row after row.
std::string grid_cell_texts(std::string_view json) {
    std::string out;
    static constexpr std::string_view KEY = R"("text":")";
    for (std::size_t at = json.find(KEY); at != std::string_view::npos; at = json.find(KEY, at)) {
        at += KEY.size();
        const std::size_t end = json.find('"', at);
        out.append(json.substr(at, end - at));
        out += '|';
    }
    return out;
}

// Whether a gridDiff that arrived shows `text` in its cells. A stream is checked after each event,
// so only the newest needs reading.
auto grid_diff_shows(std::string text) {
    return [text](const Received& got) {
        if (got.events.empty()) return false;
        auto* diff = std::get_if<ev::GridDiff>(&got.events.back());
        return diff && grid_cell_texts(diff->diff.text).find(text) != std::string::npos;
    };
}

TEST_F(SessionsTest, AScrollbackRangeTooLargeForOneMessageSaysHowManyLinesItCovers) {
    // A wide screen, twenty lines of it written with colours of their own in every cell: with
    // the lines the history may still take (blanks as wide as the screen), the range is far
    // larger as JSON than one message may be.
    auto o = options("wide",
                     {"/bin/sh", "-c",
                      "stty -opost; read go; awk 'BEGIN { for (l = 0; l < 20; l++) { "
                      "s = \"\"; for (c = 0; c < 1000; c++) s = s sprintf("
                      "\"\\033[38;2;%d;%d;%dm%c\", c % 256, l % 256, (c + l) % 256, "
                      "97 + c % 26); printf \"%s\\r\\n\", s } }'; echo wide-done; exec sleep 600"});
    o.cols = 1000;
    o.rows = 50;
    create(o);
    Peer viewer;
    subscribe(viewer, "wide");
    ASSERT_TRUE(client->write_session("wide", {'\n'}).ok());
    // Once the emulator has taken in the whole history, so that the request waits behind none of
    // it: only the answer's own cost counts against the reply's time.
    stream_until(viewer, grid_diff_shows("wide-done"));
    // The count after the cap: the history's limit and the screen's rows.
    auto range = client->get_scrollback_range("wide", 0, UINT32_MAX);
    ASSERT_FALSE(range.ok());
    EXPECT_EQ(range.error().message(),
              "daemon returned error: Scrollback range of 10050 lines does not fit in one "
              "message; ask for fewer lines.");
    // The same count on a plain session is answered.
    create(options("plain", {"/bin/sleep", "600"}));
    EXPECT_TRUE(client->get_scrollback_range("plain", 0, UINT32_MAX).ok());
}

TEST_F(SessionsTest, OutputTypedBackWhileQuietStillReachesTheScreenAndItsLastDiff) {
    // Echoes a little apart, as typing makes them: the screen's last state must still go out
    // once the session falls quiet, however the diffs in between were paced.
    create(options("typed", {"/bin/sh", "-c",
                             "read x; for k in $(seq 1 30); do printf \"<$k>\"; i=0; "
                             "while [ $i -lt 1000 ]; do i=$((i+1)); done; done; exec sleep 600"}));
    Peer viewer;
    subscribe(viewer, "typed");
    ASSERT_TRUE(client->write_session("typed", {'\n'}).ok());
    stream_until(viewer, grid_diff_shows("<30>"));
}

TEST_F(SessionsTest, OutputReachesTheEmulatorOnceAndInOrderWhileTheProcessorIsBusy) {
    // Lines written one by one, a pause now and then, while scrollback requests keep the command
    // processor busy: each line is fed exactly once, in order, whichever thread feeds it.
    const int lines = 300;
    create(options("order", {"/bin/sh", "-c",
                             "read x; i=1; while [ $i -le " + std::to_string(lines) +
                                 " ]; do echo L$i; [ $((i % 5)) = 0 ] && sleep 0.001; "
                                 "i=$((i+1)); done; echo order-done; exec sleep 600"}));
    Peer viewer;
    subscribe(viewer, "order");
    ASSERT_TRUE(client->write_session("order", {'\n'}).ok());
    std::string output;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (output.find("order-done") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << output;
        ASSERT_TRUE(client->get_scrollback_range("order", 0, 1).ok());
        pollfd one{viewer.fd(), POLLIN, 0};
        if (::poll(&one, 1, 0) > 0) {
            output += stream_until(viewer, [](const Received& got) {
                          return !got.events.empty();
                      }).output;
        }
    }
    // The diff that shows the last line comes after every line before it was fed.
    stream_until(viewer, grid_diff_shows("order-done"));
    auto range = client->get_scrollback_range("order", 0, 1000);
    ASSERT_TRUE(range.ok());
    std::string expected;
    for (int i = 1; i <= lines; ++i) expected.append("L").append(std::to_string(i)).append("|");
    expected += "order-done|";
    // The rows' texts (history, then screen) without their blank ends; blank rows left out.
    std::string history;
    std::istringstream rows(grid_cell_texts(range->range.text));
    for (std::string row; std::getline(rows, row, '|');) {
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty()) history += row + "|";
    }
    EXPECT_EQ(history, expected);
}

// The highest number standing on a line of its own in the last bytes of `output` (the program
// counts up); 0 when there is none.
long highest_number(const std::string& all) {
    const std::string output = all.substr(all.size() - std::min<std::size_t>(all.size(), 256));
    long highest = 0;
    for (std::size_t at = output.find('\n'); at != std::string::npos;
         at = output.find('\n', at + 1)) {
        std::size_t end = at + 1;
        while (end < output.size() && output[end] >= '0' && output[end] <= '9') ++end;
        if (end > at + 1 && end < output.size() && output[end] == '\r') {
            highest = std::max(highest, std::stol(output.substr(at + 1, end - at - 1)));
        }
    }
    return highest;
}

TEST_F(SessionsTest, AProgramThatNeverReadsItsInputDoesNotStallItsSession) {
    const auto info =
        create(options("deaf", {"/bin/sh", "-c", "i=0; while :; do i=$((i+1)); echo $i; done"}));
    Peer viewer;
    subscribe(viewer, "deaf");
    const long before = highest_number(stream_until(viewer, [](const Received& r) {
                                           return highest_number(r.output) > 0;
                                       }).output);
    // Lines (without digits), so that the terminal's line buffer fills and stays full: far more
    // than the terminal holds, pasted and typed, waits in the session.
    std::string paste;
    while (paste.size() < 1'000'000) paste += "abcdefghijklmnop\n";
    // Each request is answered (within the peer's time limit), the command processor goes on,
    // and the output keeps flowing.
    Peer requests;
    const auto answer = [&](protocol::Request request) {
        requests.send(request);
        auto answered = requests.read();
        EXPECT_TRUE(answered.ok()) << "no answer to " << protocol::debug_string(request);
        return answered.ok() ? std::move(*answered) : protocol::Response{resp::Goodbye{}};
    };
    EXPECT_TRUE(std::holds_alternative<resp::Ok>(
        answer(req::SendInput{"deaf", term::InputEvent{term::input_event::Paste{paste}}})));
    EXPECT_TRUE(std::holds_alternative<resp::Ok>(
        answer(req::WriteSession{"deaf", {paste.begin(), paste.begin() + 64'000}})));
    EXPECT_TRUE(std::holds_alternative<resp::SessionInfo>(answer(req::GetSessionInfo{"deaf"})));
    // The answer waits for the command processor, which has the flood's output to get through
    // first (its time depends on the machine's load, so no time limit here).
    EXPECT_TRUE(client->resize_session("deaf", 100, 40).ok());
    stream_until(viewer,
                 [&](const Received& r) { return highest_number(r.output) > before + 20'000; });
    // Kill ends it.
    Changes changes(*client);
    EXPECT_TRUE(std::holds_alternative<resp::Ok>(answer(req::KillSession{"deaf", true})));
    changes.wait("removed", "deaf");
    const auto deadline_gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (is_own_child(info.pid) && std::chrono::steady_clock::now() < deadline_gone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(is_own_child(info.pid));
}

TEST_F(SessionsTest, InputWaitingWhenTheProgramExitsIsDroppedAndLaterInputIsRefusedAsForAnyExit) {
    const auto info =
        create(options("gone", {"/bin/sh", "-c", "stty raw -echo; echo READY; exec sleep 1000"}));
    Peer viewer;
    subscribe(viewer, "gone");
    stream_until(viewer, output_has("READY"));
    // Pastes the program never reads, smaller ones once a paste is refused, until the input has
    // no room for a quarter of the probe. (The room a paste sets aside for brackets it does not
    // use comes back once it is written: a few bytes, far less than the probe.)
    const std::string full = "daemon returned error: " + sessions::input_full_error();
    constexpr std::size_t PROBE = 256 * 1024;
    for (std::size_t size = 4 * 1024 * 1024; size >= PROBE / 4;) {
        auto sent = client->send_input("gone", term::input_event::Paste{std::string(size, 'p')});
        if (!sent.ok()) {
            ASSERT_EQ(sent.error().message(), full);
            size /= 2;
        }
    }
    const term::InputEvent probe{term::input_event::Paste{std::string(PROBE, 'q')}};
    auto refused = client->send_input("gone", probe);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), full);
    Changes changes(*client);
    ASSERT_EQ(::kill(static_cast<pid_t>(info.pid), SIGKILL), 0);
    changes.wait("exited", "gone");
    // The waiting input has gone with the program. The command processor ends soon after the
    // exit; until then input is taken (and goes nowhere).
    auto sent = client->send_input("gone", probe);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent.ok() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sent = client->send_input("gone", probe);
    }
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message(),
              "daemon returned error: Failed to post send_input command: sending on a closed "
              "channel");
    const std::string bytes = "y";
    auto written = client->write_session("gone", {bytes.begin(), bytes.end()});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(),
              "daemon returned error: Failed to write to PTY: Input/output error");
}

TEST_F(SessionsTest, AProgramThatReadsSlowlyGetsEveryByteInOrder) {
    const fs::path got = home.root() / "got.bin";
    create(options("slow", {"/bin/sh", "-c",
                            "stty raw -echo; echo READY; while :; do head -c 16384 >> '" +
                                got.string() + "'; sleep 0.01; done"}));
    Peer viewer;
    subscribe(viewer, "slow");
    stream_until(viewer, output_has("READY"));
    // Several times what the terminal holds, through both ways input takes: pastes through the
    // command processor, then a write through the request. Numbered text: a byte lost, doubled
    // or out of place shows.
    // Whole blocks of what the program reads at a time.
    const std::string text = pattern(16384 * 30);
    constexpr std::size_t PASTES = 3;
    const std::size_t part = text.size() / (PASTES + 1);
    for (std::size_t i = 0; i < PASTES; ++i) {
        ASSERT_TRUE(client
                        ->send_input("slow", term::InputEvent{term::input_event::Paste{
                                                 text.substr(i * part, part)}})
                        .ok());
    }
    // Answered once the command processor has taken the pastes before it.
    ASSERT_TRUE(client->get_scrollback_range("slow", 0, 1).ok());
    const std::string rest = text.substr(PASTES * part);
    ASSERT_TRUE(client->write_session("slow", {rest.begin(), rest.end()}).ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ignored;
    while (fs::file_size(got, ignored) < text.size() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto received = platform::read_file(got);
    ASSERT_TRUE(received.ok());
    ASSERT_EQ(received->size(), text.size());
    EXPECT_TRUE(*received == text)
        << "first difference at "
        << std::mismatch(text.begin(), text.end(), received->begin()).first - text.begin();
}

}  // namespace
}  // namespace tarvic::daemon
