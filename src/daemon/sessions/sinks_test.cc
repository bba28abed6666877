// Session event frames written straight, and a subscriber's sink on a real socket pair: frames
// held until the stream attaches, what a full socket leaves waiting, the cap, the ending.
#include "daemon/sessions/sinks.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
        std::string frame;
        const std::size_t start = begin_event_frame(frame, "gridDiff", id, "diff");
        frame += R"({"rows":[{"row":0,"t":"\u001b"}],"cols":-1})";
        ASSERT_TRUE(finish_event_frame(frame, start));
        EXPECT_EQ(frame, serialized_frame(ev::GridDiff{
                             id, types::RawJson{R"({"rows":[{"row":0,"t":"\u001b"}],"cols":-1})"}}))
            << id;
    }
}

TEST(EventFrames, ATooLargeFrameIsTakenOffAgain) {
    std::string frame = "kept";
    const std::size_t start = begin_event_frame(frame, "gridDiff", "s", "diff");
    frame.append(protocol::MAX_FRAME_SIZE, ' ');
    EXPECT_FALSE(finish_event_frame(frame, start));
    EXPECT_EQ(frame, "kept");
}

class SinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        daemon_side = platform::Fd(pair[0]);
        client_side = platform::Fd(pair[1]);
        auto made = platform::Notifier::create();
        ASSERT_TRUE(made.ok());
        wake = std::make_shared<const platform::Notifier>(std::move(*made));
        sink = sinks.add(wake);
    }

    // Reads exactly `size` bytes from the client's side.
    std::string receive(std::size_t size) {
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

    // Frames of `size` bytes, each of one letter, "a", "b", ...
    static std::string frame_of(std::size_t index, std::size_t size) {
        return std::string(size, static_cast<char>('a' + index % 26));
    }

    platform::Fd daemon_side;
    platform::Fd client_side;
    std::shared_ptr<const platform::Notifier> wake;
    SubscriberSinks sinks;
    std::shared_ptr<SubscriberSink> sink;
};

TEST_F(SinkTest, FramesWaitUntilAttachedThenGoOutInOrderAsTheSocketTakesThem) {
    sinks.send_frame("held-");
    sink->attach(daemon_side.get());
    EXPECT_TRUE(sink->has_pending());
    // More than a socket's buffer holds: the rest waits in the sink, never torn or reordered.
    std::string expected = "held-";
    for (std::size_t i = 0; i < 64; ++i) {
        sinks.send_frame(frame_of(i, 64 * 1024));
        expected += frame_of(i, 64 * 1024);
    }
    std::string got;
    while (got.size() < expected.size()) {
        ASSERT_TRUE(sink->flush());
        got += receive(std::min<std::size_t>(100'000, expected.size() - got.size()));
    }
    ASSERT_TRUE(sink->flush());
    EXPECT_FALSE(sink->has_pending());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sink->take_lagged(), 0u);
}

TEST_F(SinkTest, BeyondTheCapFramesAreLostAndCounted) {
    sink->attach(daemon_side.get());
    const std::size_t frame = 1024 * 1024;
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < SINK_CAP / frame + 8; ++i) sinks.send_frame(frame_of(i, frame));
    const std::uint64_t lagged = sink->take_lagged();
    EXPECT_GT(lagged, 0u);
    EXPECT_TRUE(sink->over_high());
    // What was kept arrives whole: the first frames, each complete.
    sink->leave_behind();
    EXPECT_FALSE(sink->over_high());
    std::thread drain([&] { ASSERT_TRUE(sink->finish()); });
    for (std::size_t i = 0; i < SINK_CAP / frame + 8 - lagged; ++i) {
        EXPECT_EQ(receive(frame), frame_of(i, frame)) << i;
        ++delivered;
    }
    drain.join();
    EXPECT_GT(delivered, 0u);
    // Finished: later frames are not written.
    sinks.remove(sink);
    sink->deliver("late");
    pollfd readable{client_side.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, 0), 0);
}

TEST_F(SinkTest, TheEndOfTheEventsIsSeenOnceWhatWaitsIsWritten) {
    sinks.send_frame("last");
    sink->attach(daemon_side.get());
    wake->clear();
    sinks.close();
    pollfd woken{wake->fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&woken, 1, 0), 1);
    EXPECT_FALSE(sink->drained_and_closed());
    ASSERT_TRUE(sink->flush());
    EXPECT_EQ(receive(4), "last");
    EXPECT_TRUE(sink->drained_and_closed());
    // A subscriber that comes after the end learns it at once.
    EXPECT_TRUE(sinks.add(wake)->drained_and_closed());
}

TEST_F(SinkTest, AClosedPeerIsAnErrorTheStreamSees) {
    sink->attach(daemon_side.get());
    client_side.reset();
    sinks.send_frame("x");
    EXPECT_FALSE(sink->flush());
    EXPECT_EQ(sink->error(), EPIPE);
    EXPECT_FALSE(sink->finish());
}

}  // namespace
}  // namespace tarvic::daemon::sessions
