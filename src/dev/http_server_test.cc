/*
 * Table tests pin down which origins, Host values and header lists the server accepts; the
 * remaining tests drive the channel that carries file events to listeners. Each channel test makes
 * its own channel and registers receivers before sending what they should see. A receiver pulls
 * with next() up to a deadline and gets an event, a timeout or the close. Two tests use a second
 * thread, so that the close or the cancel can come while a receiver waits.
 */
#include "dev/http_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "dev/file_events.h"

namespace tarvic::dev {
namespace {

TEST(OriginAllowed, OnlyPlainHttpOnLoopbackNames) {
    const std::pair<std::string_view, bool> cases[] = {
        {"http://localhost:5173", true},
        {"http://127.0.0.1:1", true},
        {"http://[::1]:8080", true},
        {"http://localhost", true},
        {"https://localhost:5173", false},
        {"http://localhost.evil.example", false},
        {"http://localhostevil:80", false},
        {"http://localhost:5173/path", false},
        {"http://localhost:", false},
        {"http://localhost:123456", false},
        {"null", false},
        {"http://example.com", false},
        {"", false},
    };
    for (const auto& [origin, allowed] : cases)
        EXPECT_EQ(origin_allowed(origin), allowed) << origin;
}

TEST(LoopbackHost, NamesOfThisMachineOnly) {
    const std::pair<std::string_view, bool> cases[] = {
        {"localhost:7890", true},
        {"LocalHost", true},
        {"127.0.0.1:7890", true},
        {"[::1]:7890", true},
        {"evil.example", false},
        {"evil.example:7890", false},
        {"localhost.evil.example", false},
        {"127.0.0.2", false},
        {"[::1", false},
        {"localhost:x", false},
    };
    for (const auto& [host, allowed] : cases) EXPECT_EQ(loopback_host(host), allowed) << host;
}

TEST(HeadFault, ExactlyOneHost) {
    // Header names match in any case, and a second Host is a fault even when both values are
    // equal.
    const std::pair<HeaderList, std::string_view> cases[] = {
        {{{"Host", "127.0.0.1"}}, ""},
        {{{"hOST", "localhost"}}, ""},
        {{}, "Missing Host header"},
        {{{"Content-Length", "0"}}, "Missing Host header"},
        {{{"Host", "127.0.0.1"}, {"host", "127.0.0.1"}}, "More than one Host header"},
        {{{"Host", "127.0.0.1"}, {"Content-Length", "12"}}, ""},
    };
    for (const auto& [headers, fault] : cases) {
        std::string shown;
        for (const auto& [name, value] : headers)
            shown += std::string(name) + ": " + std::string(value) + "; ";
        EXPECT_EQ(head_fault(headers), fault) << shown;
    }
}

using Outcome = FileEventChannel::Receiver::Outcome;

// next() takes a point in time, not a duration, so each call needs a fresh deadline.
std::chrono::steady_clock::time_point soon() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
}

TEST(FileEventChannel, SlowReceiverKeepsTheNewest64) {
    FileEventChannel channel;
    channel.send({FileEventKind::Write, "before"});  // nobody listens: dropped
    FileEventChannel::Receiver receiver(channel);
    // Seventy events go in unread, so the oldest six (0 to 5) are pushed out and reading starts at
    // 6.
    for (int i = 0; i < 70; ++i) channel.send({FileEventKind::Upload, std::to_string(i)});
    std::string event;
    std::vector<std::string> seen;
    while (receiver.next(soon(), event) == Outcome::Event) seen.push_back(event);
    ASSERT_EQ(seen.size(), 64u);
    EXPECT_EQ(seen.front(), R"({"kind":"upload","path":"6"})");
    EXPECT_EQ(seen.back(), R"({"kind":"upload","path":"69"})");
}

TEST(FileEventChannel, EveryReceiverSeesEachEventThenTheClose) {
    FileEventChannel channel;
    FileEventChannel::Receiver a(channel), b(channel);
    std::thread writer([&] {
        channel.send({FileEventKind::Write, "docs/a.md"});
        channel.close();
    });
    // The second receiver is read only after the first has seen the close, so its event must still
    // be waiting for it and come before Closed.
    for (FileEventChannel::Receiver* r : {&a, &b}) {
        std::string event;
        // Thirty seconds is only a ceiling that keeps a lost wake-up from hanging the test.
        const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        ASSERT_EQ(r->next(far, event), Outcome::Event);
        EXPECT_EQ(event, R"({"kind":"write","path":"docs/a.md"})");
        EXPECT_EQ(r->next(far, event), Outcome::Closed);
    }
    writer.join();
    std::string event;
    EXPECT_EQ(a.next(soon(), event), Outcome::Closed);
}

TEST(FileEventChannel, CancelEndsAWaitingReceiverAlone) {
    FileEventChannel channel;
    FileEventChannel::Receiver gone(channel), staying(channel);
    std::thread leaver([&] { gone.cancel(); });
    std::string event;
    const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The cancel may land before or during this wait; the outcome must be Closed either way.
    EXPECT_EQ(gone.next(far, event), Outcome::Closed);
    leaver.join();
    channel.send({FileEventKind::Write, "docs/a.md"});
    // A cancelled receiver stays closed and is not handed events sent later, while its neighbour
    // still gets them.
    EXPECT_EQ(gone.next(far, event), Outcome::Closed);
    ASSERT_EQ(staying.next(far, event), Outcome::Event);
    EXPECT_EQ(event, R"({"kind":"write","path":"docs/a.md"})");
}

TEST(FileEventChannel, IdleReceiverTimesOut) {
    FileEventChannel channel;
    FileEventChannel::Receiver receiver(channel);
    std::string event;
    EXPECT_EQ(receiver.next(soon(), event), Outcome::Timeout);
}

}  // namespace
}  // namespace tarvic::dev
