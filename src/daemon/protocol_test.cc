// Frames over real socket pairs: assembly from single bytes, the 16 MiB bound on both sides, cut
// streams, and the typed message functions.
#include "daemon/protocol.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/test_interrupt.h"

namespace tarvic::daemon::protocol {
namespace {

// Two connected sockets whose blocking calls give up after ten seconds, so that a fault fails the
// test instead of hanging it.
class SocketPair {
  public:
    // The default is a byte stream. SOCK_SEQPACKET keeps the bounds of each write, which one test
    // uses to force short reads.
    explicit SocketPair(int type = SOCK_STREAM) {
        EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, m_fds), 0);
        timeval limit{10, 0};
        for (int fd : m_fds) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
    }
    ~SocketPair() {
        close_writer();
        close_reader();
    }
    int reader() const { return m_fds[0]; }
    int writer() const { return m_fds[1]; }
    void close_writer() { close(m_fds[1]); }
    void close_reader() { close(m_fds[0]); }

    // Writes raw bytes on the writer side.
    void send_raw(std::string_view bytes) const {
        // Goes round write_frame, so that tests can send cut or oversized frames. A short write
        // fails the test, so callers keep to sizes the socket's buffer holds.
        ASSERT_EQ(::write(writer(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What the reader can take without waiting.
    std::string pending() const {
        std::string out;
        char buffer[65536];
        while (true) {
            ssize_t n = ::recv(reader(), buffer, sizeof buffer, MSG_DONTWAIT);
            // An empty socket, the end of the stream and an error all stop the loop alike; an
            // empty result does not tell them apart.
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    // Takes the descriptor by reference and sets it to -1, so a test may close one end early and
    // the destructor then skips it instead of closing a number that may be in use again.
    static void close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int m_fds[2] = {-1, -1};
};

// Built here rather than with the code under test. The brace list makes a string of exactly four
// characters, zeros included: prefix(15) is 0, 0, 0, 15.
std::string prefix(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
            static_cast<char>(length >> 8), static_cast<char>(length)};
}

// Success gives "ok", so a comparison with an expected error text fails readably and error() is
// not called on a good result.
std::string error_message(const ProtocolResult<std::string>& result) {
    return result.ok() ? "ok" : result.error().message();
}

TEST(Frame, WritesLengthPrefixThenPayload) {
    SocketPair pair;
    ASSERT_TRUE(write_frame(pair.writer(), "{\"type\":\"Ping\"}").ok());
    ASSERT_TRUE(write_frame(pair.writer(), "").ok());
    // The empty payload still sends its four prefix bytes, all zero.
    EXPECT_EQ(pair.pending(), prefix(15) + "{\"type\":\"Ping\"}" + prefix(0));
}

TEST(Frame, AssemblesAFrameDeliveredOneBytePerRead) {
    // A packet socket hands out one packet per read, so every read below returns one byte.
    SocketPair pair(SOCK_SEQPACKET);
    // The prefix counts bytes, not characters: six up to the opening quote of the value, two for
    // each é, one for t and two for the end make 13.
    const std::string payload = "{\"a\":\"\xC3\xA9t\xC3\xA9\"}";
    std::string bytes = prefix(13) + payload + prefix(2) + "[]";
    for (char c : bytes) pair.send_raw(std::string(1, c));
    auto first = read_frame(pair.reader());
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(*first, payload);
    auto second = read_frame(pair.reader());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, "[]");
}

TEST(Frame, PayloadOfExactlyTheMaximumTravelsIntact) {
    SocketPair pair;
    std::string payload(MAX_FRAME_SIZE, '\0');
    // The pattern repeats every 251 bytes, which does not divide the 64 KiB chunks, so a chunk
    // lost or put in the wrong place changes the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
    ProtocolResult<void> written;
    // The frame is larger than the socket's buffer, so it has to be written while this thread
    // reads; on one thread write_frame would wait until the send timeout.
    std::thread writer([&] { written = write_frame(pair.writer(), payload); });
    auto read = read_frame(pair.reader());
    // The other thread sets written, so it may be looked at only after the join.
    writer.join();
    ASSERT_TRUE(written.ok()) << written.error().message();
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->size(), payload.size());
    EXPECT_TRUE(*read == payload);
}

TEST(Frame, ReadsAndWritesResumeAfterSignals) {
    SocketPair pair;
    std::string payload(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 253);
    ProtocolResult<void> written;
    std::thread writer([&] { written = write_frame(pair.writer(), payload); });
    ProtocolResult<std::string> read = err(ProtocolError::connection_closed());
    {
        // The inner block ends the interrupter before writer.join, since a thread's handle may not
        // be used once the thread has been joined.
        testing::Interrupter interrupter({::pthread_self(), writer.native_handle()});
        read = read_frame(pair.reader());
    }
    writer.join();
    ASSERT_TRUE(written.ok()) << written.error().message();
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_TRUE(*read == payload);
}

TEST(Frame, WriterRefusesOneByteMoreAndWritesNothing) {
    SocketPair pair;
    std::string payload(MAX_FRAME_SIZE + 1, 'x');
    auto written = write_frame(pair.writer(), payload);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), ProtocolError::frame_too_large(16777217));
    EXPECT_EQ(written.error().message(), "frame too large: 16777217 bytes (max 16777216)");
    // A payload of this size takes write_frame's second path, where the prefix is written by
    // itself; the empty socket shows that the length was refused before that.
    EXPECT_EQ(pair.pending(), "");
}

TEST(Frame, ReaderRefusesAnOversizedPrefixBeforeReadingThePayload) {
    SocketPair pair;
    std::string chunk(4096, 'p');
    pair.send_raw(prefix(MAX_FRAME_SIZE + 1));
    // These 32768 bytes are what a reader that went on past the refused prefix would take out of
    // the socket.
    for (int i = 0; i < 8; ++i) pair.send_raw(chunk);
    auto read = read_frame(pair.reader());
    EXPECT_EQ(error_message(read), "frame too large: 16777217 bytes (max 16777216)");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().length, 16777217u);
    // Every payload byte is still waiting in the socket.
    EXPECT_EQ(pair.pending().size(), 8u * 4096u);
}

TEST(Frame, ReaderRefusesTheLargestPrefix) {
    SocketPair pair;
    // Bytes with the high bit set also check that the prefix is assembled from unsigned values;
    // sign extension would spoil the number.
    pair.send_raw("\xff\xff\xff\xff");
    EXPECT_EQ(error_message(read_frame(pair.reader())),
              "frame too large: 4294967295 bytes (max 16777216)");
}

TEST(Frame, CutStreams) {
    struct Case {
        std::string sent;
        std::string message;
    };
    // What counts is where the stream ends: with fewer than four prefix bytes the connection is
    // closed, and after a whole prefix it is an early end, even with no payload byte. The explicit
    // lengths keep the zero bytes, at which a plain literal would stop.
    const Case cases[] = {
        {"", "connection closed"},
        {std::string("\0\0", 2), "connection closed"},
        {std::string("\0\0\0", 3), "connection closed"},
        {prefix(10), "I/O error: early eof"},
        {prefix(10) + "{\"a\":", "I/O error: early eof"},
        {prefix(2) + "{}" + prefix(5), "I/O error: early eof"},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        pair.send_raw(c.sent);
        pair.close_writer();
        auto read = read_frame(pair.reader());
        // This case begins with a whole frame that must still be read; the cut is in the second
        // one, so its result replaces the first.
        if (c.sent.starts_with(prefix(2) + "{}")) {
            ASSERT_TRUE(read.ok());
            read = read_frame(pair.reader());
        }
        EXPECT_EQ(error_message(read), c.message) << ::testing::PrintToString(c.sent);
    }
}

TEST(Frame, EmptyFrameIsAnEmptyPayload) {
    SocketPair pair;
    pair.send_raw(prefix(0) + prefix(0));
    auto read = read_frame(pair.reader());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, "");
    // The second empty frame passes the framing and fails only in the JSON reader, which needs at
    // least one value.
    auto message = read_message<Request>(pair.reader());
    ASSERT_FALSE(message.ok());
    EXPECT_EQ(message.error().message(),
              "JSON error: EOF while parsing a value at line 1 column 0");
}

TEST(Frame, ReadErrorsOtherThanEndOfStreamAreIoErrors) {
    // A failed call keeps its errno in error_number, whereas an early end of the stream has 0
    // there.
    auto read = read_frame(-1);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ProtocolError::Kind::Io);
    EXPECT_EQ(read.error().error_number, EBADF);
}

TEST(Frame, WritingToAClosedPeerIsAnIoErrorWithoutSignal) {
    SocketPair pair;
    pair.close_reader();
    // The default action of SIGPIPE ends the process, so with it in force, reaching the checks
    // shows that no signal was raised.
    auto written = write_frame(pair.writer(), "{}");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, ProtocolError::Kind::Io);
    EXPECT_EQ(written.error().error_number, EPIPE);
    EXPECT_EQ(written.error().message(), "I/O error: Broken pipe");
}

TEST(Frame, WorksOnPipes) {
    int fds[2];
    // send and recv fail on a pipe, so this holds the message functions to descriptors that are
    // not sockets.
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_TRUE(write_message(fds[1], Request{request::Ping{}}).ok());
    ::close(fds[1]);
    auto read = read_message<Request>(fds[0]);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, Request{request::Ping{}});
    // The writer closed after one whole frame, so this read meets the end before any prefix byte.
    auto closed = read_message<Request>(fds[0]);
    ::close(fds[0]);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), ProtocolError::connection_closed());
}

TEST(Message, RoundTripsRequestsAndResponses) {
    SocketPair pair;
    Request request = request::KillSession{"s1", true};
    Response response = response::Goodbye{"daemon shutting down (received signal)"};
    ASSERT_TRUE(write_message(pair.writer(), request).ok());
    ASSERT_TRUE(write_message(pair.writer(), response).ok());
    // Both messages wait in the socket in the order written, and the frame does not say which type
    // it holds, so the reads must follow that order.
    auto read_request = read_message<Request>(pair.reader());
    ASSERT_TRUE(read_request.ok()) << read_request.error().message();
    EXPECT_EQ(*read_request, request);
    auto read_response = read_message<Response>(pair.reader());
    ASSERT_TRUE(read_response.ok()) << read_response.error().message();
    EXPECT_EQ(*read_response, response);
}

TEST(Message, PayloadsThatDoNotReadAreJsonErrors) {
    // Columns count bytes from 1: the Ping object has 15, so a second one starts at column 16 and
    // an x after a space is at 17. Trailing characters are expected as the error even though Ping
    // is no response, so they take precedence over the unknown type.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{\"type\":\"Ping\"}\n", "ok"},
        {" \t{\"type\":\"Ping\"} \r\n ", "ok"},
        {"{\"type\":\"Ping\"}{\"type\":\"Ping\"}",
         "JSON error: trailing characters at line 1 column 16"},
        {"{\"type\":\"Ping\"} x", "JSON error: trailing characters at line 1 column 17"},
        {"{\"type\":\"Pi\xffng\"}", "JSON error: invalid unicode code point at line 1 column 12"},
        {"{\"type\":\"Nope\"}",
         "JSON error: unknown variant `Nope`, expected one of `Pong`, `Status`, `Ok`, `Error`, "
         "`GitCredential`, `GitAuthStarted`, `GitAuthPoll`, `SessionCreated`, `Sessions`, "
         "`SessionInfo`, `SubscribeOk`, `SessionEvent`, `ScrollbackRange`, `ChangeEvent`, "
         "`Heartbeat`, `Goodbye` at line 1 column 9"},
    };
    for (auto [payload, expected] : cases) {
        SocketPair pair;
        ASSERT_TRUE(write_frame(pair.writer(), payload).ok());
        // Sent twice because the payload is read once as a request and once as a response.
        ASSERT_TRUE(write_frame(pair.writer(), payload).ok());
        auto request = read_message<Request>(pair.reader());
        auto response = read_message<Response>(pair.reader());
        if (expected == "ok") {
            EXPECT_TRUE(request.ok()) << payload;
            EXPECT_FALSE(response.ok()) << payload;  // Ping is no response
            continue;
        }
        // Only the response is checked for the failing rows, as the names listed for `Nope` are
        // those of the responses.
        ASSERT_FALSE(response.ok()) << payload;
        EXPECT_EQ(response.error().kind, ProtocolError::Kind::Json);
        EXPECT_EQ(response.error().message(), expected);
    }
}

TEST(Message, OversizedMessageFailsBeforeAnyByteIsWritten) {
    SocketPair pair;
    // The text alone has exactly the allowed size; the JSON around it adds 16 bytes up to the
    // first comma, 11 up to the text and 2 at the end. So the limit must apply to the serialized
    // message.
    Response big = response::Error{std::string(MAX_FRAME_SIZE, 'e')};
    auto written = write_message(pair.writer(), big);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, ProtocolError::Kind::FrameTooLarge);
    EXPECT_EQ(written.error().length, MAX_FRAME_SIZE + 29);  // {"type":"Error","message":"…"}
    EXPECT_EQ(pair.pending(), "");
}

TEST(FrameReader, TakesFramesThatArrivedTogetherAndWaitsForTheRest) {
    SocketPair pair;
    // One write of 20 bytes: whole frames of 6 and 8, then 6 of the third frame's 9. The first
    // read_frame buffers them all, so the second needs no read.
    pair.send_raw(prefix(2) + "[]" + prefix(4) + "true" + prefix(5) + "nu");
    FrameReader reader;
    auto first = reader.read_frame(pair.reader());
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(*first, "[]");
    EXPECT_TRUE(reader.has_frame());
    auto second = reader.read_frame(pair.reader());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, "true");
    EXPECT_FALSE(reader.has_frame()) << "only part of the third frame is there";
    pair.send_raw("ll ");
    auto third = reader.read_frame(pair.reader());
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(*third, "null ");
    // The prefix announces three bytes and one comes, so the end falls inside the payload.
    pair.send_raw(prefix(3) + "1");
    pair.close_writer();
    EXPECT_EQ(error_message(reader.read_frame(pair.reader())), "I/O error: early eof");
}

TEST(FrameReader, RefusesAnOversizedFrameAndSeesTheEnd) {
    SocketPair pair;
    pair.send_raw(prefix(0) + prefix(MAX_FRAME_SIZE + 1));
    FrameReader reader;
    auto empty = reader.read_frame(pair.reader());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "");
    // Only the four prefix bytes are left, yet this must be true: a caller waiting for the
    // announced payload would wait for bytes that read_frame refuses to take.
    EXPECT_TRUE(reader.has_frame()) << "nothing more is needed to refuse the next one";
    EXPECT_EQ(error_message(reader.read_frame(pair.reader())),
              "frame too large: 16777217 bytes (max 16777216)");

    // read_frame does not step past a refused prefix, so the first reader would only refuse again;
    // the cut prefix needs a new pair and a new reader.
    SocketPair closed;
    closed.send_raw(std::string("\0\0", 2));
    closed.close_writer();
    FrameReader other;
    EXPECT_EQ(error_message(other.read_frame(closed.reader())), "connection closed");
}

TEST(FrameReader, ReadsAFrameLargerThanItsBuffer) {
    SocketPair pair;
    // Sixteen times the 64 KiB the buffer starts with, so make_room has to grow it, by doubling
    // what has arrived, while the frame comes in.
    const std::string payload(1024 * 1024, 'x');
    std::thread writer([&] { EXPECT_TRUE(write_frame(pair.writer(), payload).ok()); });
    FrameReader reader;
    auto read = reader.read_frame(pair.reader());
    writer.join();
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(*read == payload);
}

TEST(FrameReader, ReadyTakesWhatIsThereWithoutWaiting) {
    SocketPair pair;
    FrameReader reader;
    // An open socket with nothing in it gives EAGAIN, which is the one outcome that means not
    // ready.
    EXPECT_FALSE(reader.ready(pair.reader())) << "nothing sent";
    pair.send_raw(prefix(4) + "tr");
    EXPECT_FALSE(reader.ready(pair.reader())) << "half a frame";
    EXPECT_EQ(pair.pending(), "") << "what came was taken into the buffer";
    // Completes the first frame and brings the second in the same write, so one call to ready
    // buffers both.
    pair.send_raw("ue" + prefix(2) + "[]");
    EXPECT_TRUE(reader.ready(pair.reader()));
    auto first = reader.read_frame(pair.reader());
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(*first, "true");
    EXPECT_TRUE(reader.ready(pair.reader())) << "the second frame came with the first";
    auto second = reader.read_frame(pair.reader());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, "[]");
    pair.send_raw(prefix(1));
    pair.close_writer();
    // If the end counted as not ready, a caller that polls ready would never reach the error
    // read_frame gives next.
    EXPECT_TRUE(reader.ready(pair.reader())) << "the end is for read_frame to report";
    EXPECT_EQ(error_message(reader.read_frame(pair.reader())), "I/O error: early eof");
}

TEST(ProtocolErrorText, EachKindHasItsFixedText) {
    // The errno is kept in error_number and does not appear in the text.
    EXPECT_EQ(ProtocolError::io("Connection reset by peer", ECONNRESET).message(),
              "I/O error: Connection reset by peer");
    EXPECT_EQ(ProtocolError::json("trailing characters at line 1 column 3").message(),
              "JSON error: trailing characters at line 1 column 3");
    // message() prints the length as given, without comparing it with the limit, so even 0 is
    // reported as too large.
    EXPECT_EQ(ProtocolError::frame_too_large(0).message(),
              "frame too large: 0 bytes (max 16777216)");
    EXPECT_EQ(ProtocolError::connection_closed().message(), "connection closed");
}

}  // namespace
}  // namespace tarvic::daemon::protocol
