// Session event frames written straight, and the event channel's subscribers on real socket
// pairs: frames held until the stream attaches, written at once to one that keeps up, what a full
// socket leaves waiting, the oldest lost by one that falls behind, the ending.
#include "daemon/sessions/sinks.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/base64.h"
#include "daemon/protocol.h"
#include "platform/fd.h"

namespace tarvic::daemon::sessions {
namespace {

namespace ev = types::session_event;

std::string serialized_frame(types::SessionEvent event) {
    std::string frame;
    EXPECT_TRUE(protocol::append_frame(
                    frame, protocol::serialize(protocol::response::SessionEvent{std::move(event)}))
                    .ok());
    return frame;
}

// Two ends of a Unix stream socket.
struct SocketPair {
    SocketPair() {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        daemon_side = platform::Fd(pair[0]);
        client_side = platform::Fd(pair[1]);
    }

    // Reads exactly `size` bytes from the client's side.
    std::string receive(std::size_t size) const {
        std::string out(size, '\0');
        std::size_t at = 0;
        while (at < size) {
            const ssize_t n = ::read(client_side.get(), out.data() + at, size - at);
            if (n <= 0) {
                ADD_FAILURE() << "the socket ended after " << at << " bytes";
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        return out;
    }
    bool readable() const {
        pollfd one{client_side.get(), POLLIN, 0};
        return ::poll(&one, 1, 0) == 1;
    }

    platform::Fd daemon_side;
    platform::Fd client_side;
};

TEST(EventFrames, AreTheBytesTheSerializerWrites) {
    const std::string ids[] = {"s1", R"(quote " and \ back)", "naïve-ü", std::string("bad\xff\xfe"),
                               ""};
    const std::string outputs[] = {"", "hi", std::string("\0\x1b[31m\xff", 8),
                                   std::string(4096, 'x')};
    for (const auto& id : ids) {
        for (const auto& bytes : outputs) {
            std::string frame = "before";
            ASSERT_TRUE(data_event_frame(frame, id, bytes));
            EXPECT_EQ(frame, "before" + serialized_frame(ev::Data{id, base64::encode(bytes)}))
                << id;
        }
        const std::string diff = R"({"rows":[{"row":0,"t":"\u001b"}],"cols":-1})";
        std::string frame;
        ASSERT_TRUE(
            event_frame(frame, "gridDiff", id, "diff", [&](std::string& text) { text += diff; }));
        EXPECT_EQ(frame, serialized_frame(ev::GridDiff{id, types::RawJson{diff}})) << id;
    }
}

TEST(EventFrames, ATooLargeFrameIsTakenOffAgain) {
    std::string frame = "kept";
    EXPECT_FALSE(event_frame(frame, "gridDiff", "s", "diff", [](std::string& text) {
        text.append(protocol::MAX_FRAME_SIZE, ' ');
    }));
    EXPECT_EQ(frame, "kept");
}

TEST(EventFrames, ADataEventWrittenFromPiecesIsTheOneFrameOfTheirBytes) {
    // Pieces cut inside Base64's groups of three and across the parts encoded at a time.
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < 200'000; ++i) bytes += static_cast<char>(i * 7 % 251);
    const std::vector<std::vector<std::size_t>> cuts = {
        {}, {1}, {2}, {3}, {8, 100'000}, {24 * 1024 - 1, 24 * 1024 + 1}, {65'536, 131'072}};
    for (const auto& cut : cuts) {
        std::vector<std::string_view> pieces;
        std::size_t from = 0;
        for (std::size_t at : cut) {
            pieces.push_back(std::string_view(bytes).substr(from, at - from));
            from = at;
        }
        pieces.push_back(std::string_view(bytes).substr(from));
        for (const std::size_t total : {bytes.size(), std::size_t{0}}) {
            SCOPED_TRACE(testing::Message() << cut.size() << " cuts, " << total << " bytes");
            const std::string expected =
                serialized_frame(ev::Data{"s-ü", base64::encode(bytes.substr(0, total))});
            SocketPair sockets;
            std::string got;
            std::thread reader([&] { got = sockets.receive(expected.size()); });
            auto written = write_data_event(sockets.daemon_side.get(), "s-ü",
                                            total == 0 ? std::vector<std::string_view>{} : pieces);
            reader.join();
            ASSERT_TRUE(written.ok());
            EXPECT_TRUE(got == expected);
            EXPECT_FALSE(sockets.readable());
        }
    }
}

// A frame holding `index` (4 digits) and filler, `size` bytes in all.
std::string frame_of(std::size_t index, std::size_t size = 4096) {
    std::string payload = std::to_string(10000 + index).substr(1);
    payload.resize(size - 4, static_cast<char>('a' + index % 26));
    std::string frame;
    EXPECT_TRUE(protocol::append_frame(frame, payload).ok());
    return frame;
}

// The indexes of the whole frames in `bytes`; fails on anything that is not one.
std::vector<std::size_t> indexes_of(std::string_view bytes) {
    std::vector<std::size_t> out;
    while (!bytes.empty()) {
        if (bytes.size() < 8) {
            ADD_FAILURE() << "a torn frame at the end";
            break;
        }
        const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t size = std::size_t{head[0]} << 24 | std::size_t{head[1]} << 16 |
                                 std::size_t{head[2]} << 8 | head[3];
        const std::size_t index = std::stoul(std::string(bytes.substr(4, 4)));
        if (bytes.size() < size + 4 || bytes.substr(0, size + 4) != frame_of(index, size + 4)) {
            ADD_FAILURE() << "frame " << index << " is not whole";
            break;
        }
        out.push_back(index);
        bytes.remove_prefix(size + 4);
    }
    return out;
}

class SinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = platform::Notifier::create();
        ASSERT_TRUE(made.ok());
        wake = std::make_shared<const platform::Notifier>(std::move(*made));
        sink = sinks.add(wake);
    }

    bool woken() const {
        pollfd one{wake->fd(), POLLIN, 0};
        return ::poll(&one, 1, 0) == 1;
    }

    // What the client's side gets while the sink is flushed as a stream would, until the socket
    // has nothing more and nothing waits, and at least `at_least` frames have come.
    static std::string drain(const SocketPair& sockets, SubscriberSink& subscriber,
                             std::size_t at_least = 0) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            EXPECT_TRUE(subscriber.flush());
            char buffer[65536];
            const ssize_t n =
                ::recv(sockets.client_side.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            } else if (!subscriber.has_pending() && whole_frames(got) >= at_least) {
                return got;
            }
        }
        ADD_FAILURE() << "fewer than " << at_least << " frames came";
        return got;
    }

    static std::size_t whole_frames(std::string_view bytes) {
        std::size_t count = 0;
        while (bytes.size() >= 4) {
            const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
            const std::size_t size = std::size_t{head[0]} << 24 | std::size_t{head[1]} << 16 |
                                     std::size_t{head[2]} << 8 | head[3];
            if (bytes.size() < size + 4) break;
            bytes.remove_prefix(size + 4);
            ++count;
        }
        return count;
    }

    SocketPair sockets;
    std::shared_ptr<const platform::Notifier> wake;
    SubscriberSinks sinks;
    std::shared_ptr<SubscriberSink> sink;
};

TEST_F(SinkTest, ASubscriberThatKeepsUpGetsFramesAtOnceWithoutItsStream) {
    sink->attach(sockets.daemon_side.get());
    sinks.send_frames(frame_of(0) + frame_of(1));
    EXPECT_EQ(sockets.receive(2 * 4096), frame_of(0) + frame_of(1));
    EXPECT_FALSE(sink->has_pending());
    // Nothing was left for the stream to do: it was not woken.
    EXPECT_FALSE(woken());
}

TEST_F(SinkTest, FramesWaitUntilAttachedThenGoOutInOrderAsTheSocketTakesThem) {
    sinks.send_frames(frame_of(0));
    EXPECT_FALSE(sockets.readable());
    sink->attach(sockets.daemon_side.get());
    EXPECT_TRUE(sink->has_pending());
    // More than a socket's buffer holds: the rest waits, never torn or reordered, and the stream
    // is told once the socket has taken what it could.
    for (std::size_t i = 1; i < 200; ++i) sinks.send_frames(frame_of(i, 16 * 1024));
    std::string got = drain(sockets, *sink, 200);
    const auto indexes = indexes_of(got);
    ASSERT_EQ(indexes.size(), 200u);
    for (std::size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], i);
    EXPECT_FALSE(sink->has_pending());
    EXPECT_EQ(sink->take_lagged(), 0u);
}

TEST_F(SinkTest, OneThatFallsBehindLosesTheOldestAndTheOtherGetsEveryFrame) {
    SocketPair reading_sockets;
    auto reading = sinks.add(wake);
    reading->attach(reading_sockets.daemon_side.get());
    sink->attach(sockets.daemon_side.get());
    // The stalled subscriber's socket fills with the first frames; what comes after waits in the
    // channel, which holds EVENT_CAPACITY frames for both. The reading one keeps up.
    const std::size_t total = EVENT_CAPACITY + 600;
    std::string seen;
    for (std::size_t i = 0; i < total; ++i) {
        sinks.send_frames(frame_of(i));
        seen += drain(reading_sockets, *reading);
    }
    seen += drain(reading_sockets, *reading);
    const auto all = indexes_of(seen);
    ASSERT_EQ(all.size(), total);
    for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(all[i], i);
    EXPECT_EQ(reading->take_lagged(), 0u);
    EXPECT_TRUE(woken());
    // Once it reads: whole frames in order, a run of the oldest waiting ones lost and counted,
    // then the newest EVENT_CAPACITY.
    const auto got = indexes_of(drain(sockets, *sink, EVENT_CAPACITY));
    const std::uint64_t lagged = sink->take_lagged();
    EXPECT_GT(lagged, 0u);
    ASSERT_EQ(got.size() + lagged, total);
    std::size_t gap = 0;
    for (std::size_t i = 1; i < got.size(); ++i) {
        if (got[i] != got[i - 1] + 1) {
            EXPECT_EQ(got[i], got[i - 1] + 1 + lagged);
            ++gap;
        }
    }
    EXPECT_EQ(gap, 1u);
    EXPECT_EQ(got.back(), total - 1);
}

TEST_F(SinkTest, TheChannelHoldsNoMoreBytesThanItsBoundBeyondTheNewestFrame) {
    sink->attach(sockets.daemon_side.get());
    // Nothing is read: the first frames fill the socket, the rest wait up to the bound.
    const std::size_t size = 4 * 1024 * 1024;
    const std::size_t count = EVENT_BYTES / size + 8;
    for (std::size_t i = 0; i < count; ++i) sinks.send_frames(frame_of(i, size));
    const auto got = indexes_of(drain(sockets, *sink, 1));
    const std::uint64_t lagged = sink->take_lagged();
    // The frames held, and the first one, which the socket had begun to take.
    EXPECT_LE(got.size(), EVENT_BYTES / size + 1);
    EXPECT_EQ(got.size() + lagged, count);
    EXPECT_EQ(got.back(), count - 1);
}

TEST_F(SinkTest, FinishWritesWhatWaitsAndTakesNothingAfter) {
    sink->attach(sockets.daemon_side.get());
    const std::size_t total = 100;
    for (std::size_t i = 0; i < total; ++i) sinks.send_frames(frame_of(i, 16 * 1024));
    std::string got;
    std::thread reader([&] { got = sockets.receive(total * 16 * 1024); });
    EXPECT_TRUE(sink->finish());
    reader.join();
    EXPECT_EQ(indexes_of(got).size(), total);
    sinks.send_frames(frame_of(total));
    EXPECT_FALSE(sockets.readable());
    EXPECT_TRUE(sinks.empty());
}

TEST_F(SinkTest, TheEndOfTheEventsIsSeenOnceWhatWaitsIsWritten) {
    sinks.send_frames(frame_of(0));
    sink->attach(sockets.daemon_side.get());
    wake->clear();
    sinks.close();
    EXPECT_TRUE(woken());
    EXPECT_FALSE(sink->drained_and_closed());
    ASSERT_TRUE(sink->flush());
    EXPECT_EQ(sockets.receive(4096), frame_of(0));
    EXPECT_TRUE(sink->drained_and_closed());
    // A subscriber that comes after the end learns it at once.
    EXPECT_TRUE(sinks.add(wake)->drained_and_closed());
}

TEST_F(SinkTest, AClosedPeerIsAnErrorTheStreamSees) {
    sink->attach(sockets.daemon_side.get());
    sockets.client_side.reset();
    sinks.send_frames(frame_of(0));
    EXPECT_TRUE(woken());
    EXPECT_FALSE(sink->flush());
    EXPECT_EQ(sink->error(), EPIPE);
    EXPECT_FALSE(sink->finish());
}

}  // namespace
}  // namespace tarvic::daemon::sessions
