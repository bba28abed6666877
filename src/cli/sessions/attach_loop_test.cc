// The attach's writer connection and subscription against a daemon scripted on the real socket:
// the one resend on a fresh connection, what is never sent twice, and how answers read.
#include "cli/sessions/attach_loop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <mutex>
#include <thread>

#include "daemon/paths.h"
#include "daemon/test_scripted_daemon.h"
#include "daemon/test_support.h"
#include "platform/notifier.h"

namespace tarvic::cli::sessions {
namespace {

namespace req = daemon::protocol::request;
namespace resp = daemon::protocol::response;
using daemon::protocol::Request;
using daemon::protocol::Response;
using WriterAnswers = daemon::test::Answers;
using ScriptedWriterPeer = daemon::test::ScriptedDaemon;

// Drives SessionWriter and subscribe_link over real connections to a scripted peer, which picks
// its answers by request kind or connection number and records the requests it saw. Each check
// pairs the text the caller gets with that record, so a wrong resend shows even when the final
// answer looks right.
daemon::Link writer_link() {
    auto fd = daemon::transport::connect();
    EXPECT_TRUE(fd.ok());
    return daemon::Link{std::move(*fd), {}};
}

// The request's answer as the attach reads it: "ok" or the error's text.
std::string answer_text(SessionWriter& writer, Request request) {
    auto done = ok_answer(writer.exchange(std::move(request)));
    return done.ok() ? "ok" : done.error().message();
}

TEST(SessionWriterTest, ALostAnswerIsAskedForOnceMoreUnlessKeystrokesWentOut) {
    struct Case {
        const char* name;
        Request request;
        // Connections count from 0: with 1, the first gets no answer and the resend's does; with
        // 9, neither does.
        int answered_from;  // the first connection that gets an answer
        std::string text;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"a resize is sent again",
         req::ResizeSession{"s1", 80, 24},
         1,
         "ok",
         {"ResizeSession", "ResizeSession"}},
        {"a resize lost twice gives the second failure",
         req::ResizeSession{"s1", 80, 24},
         9,
         "protocol error: connection closed",
         {"ResizeSession", "ResizeSession"}},
        {"keystrokes written in full never go twice",
         req::WriteSession{"s1", {'l', 's'}},
         1,
         "protocol error: connection closed",
         {"WriteSession"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        daemon::test::TestHome home;
        ScriptedWriterPeer peer([&](const Request&, int connection) -> WriterAnswers {
            // No answers here means the writer reads a closed connection. For a resize, receive()
            // then resends and returns none, so exchange() waits again; for keystrokes it returns
            // the failure at once.
            if (connection < c.answered_from) return {};
            return {resp::Ok{}};
        });
        SessionWriter writer(writer_link());
        EXPECT_EQ(answer_text(writer, c.request), c.text);
        // Success and failure must both clear the request in flight, or the attach loop would go
        // on waiting for its answer.
        EXPECT_FALSE(writer.busy());
        EXPECT_EQ(peer.seen(), c.seen);
    }
}

TEST(SessionWriterTest, AnswersAndTheSubscriptionRead) {
    daemon::test::TestHome home;
    ScriptedWriterPeer peer([](const Request& request, int) -> WriterAnswers {
        if (std::holds_alternative<req::WriteSession>(request)) return {resp::Error{"gone"}};
        if (std::holds_alternative<req::SubscribeSession>(request)) return {resp::Pong{}};
        return {resp::Ok{}};
    });
    {
        SessionWriter writer(writer_link());
        EXPECT_EQ(answer_text(writer, req::ResizeSession{"s1", 80, 24}), "ok");
        // An Error answer is a reply, not a connection failure, so it comes back as the daemon's
        // message without a resend.
        EXPECT_EQ(answer_text(writer, req::WriteSession{"s1", {'x'}}),
                  "daemon returned error: gone");
    }
    // Answered on the same connection: nothing was sent twice.
    EXPECT_EQ(peer.seen(), (std::vector<std::string>{"ResizeSession", "WriteSession"}));

    daemon::Link stream = writer_link();
    // The scripted Pong is neither SubscribeOk nor Error, so it takes the last branch of
    // subscribe_link.
    auto subscribed = subscribe_link(stream, "s1");
    ASSERT_FALSE(subscribed.ok());
    EXPECT_EQ(subscribed.error().message(), "unexpected response from daemon");
}

}  // namespace
}  // namespace tarvic::cli::sessions
