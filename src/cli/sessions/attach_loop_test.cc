// The attach's writer connection and subscription against a daemon scripted on the real socket:
// the one resend on a fresh connection, what is never sent twice, and how answers read.
#include "cli/sessions/attach_loop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <mutex>
#include <thread>

#include "daemon/paths.h"
#include "daemon/test_support.h"
#include "platform/notifier.h"

namespace tarvic::cli::sessions {
namespace {

namespace req = daemon::protocol::request;
namespace resp = daemon::protocol::response;
using daemon::protocol::Request;
using daemon::protocol::Response;
using WriterAnswers = std::vector<Response>;

// Answers each request by a script given the number of its connection (from 0); no answers
// close the connection unanswered. Records the names of the requests.
class ScriptedWriterPeer {
  public:
    using Script = std::function<WriterAnswers(const Request&, int connection)>;

    explicit ScriptedWriterPeer(Script script) : m_script(std::move(script)) {
        EXPECT_TRUE(daemon::paths::ensure_dirs().ok());
        auto listener = daemon::transport::Listener::bind();
        EXPECT_TRUE(listener.ok());
        m_listener.emplace(std::move(*listener));
        m_stop.emplace(std::move(*platform::Notifier::create()));
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedWriterPeer() {
        m_stop->notify();
        m_thread.join();
    }

    std::vector<std::string> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

  private:
    void serve() {
        for (int connection = 0;; ++connection) {
            pollfd fds[2] = {{m_listener->fd(), POLLIN, 0}, {m_stop->fd(), POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents != 0) return;
            auto accepted = m_listener->accept();
            if (accepted.ok()) answer(accepted->get(), connection);
        }
    }

    void answer(int fd, int connection) {
        for (;;) {
            auto request = daemon::protocol::read_message<Request>(fd);
            if (!request.ok()) return;
            {
                std::lock_guard lock(m_mutex);
                m_seen.emplace_back(daemon::protocol::REQUEST_NAMES[request->index()]);
            }
            const WriterAnswers answers = m_script(*request, connection);
            if (answers.empty()) return;
            for (const auto& a : answers) (void)daemon::protocol::write_message(fd, a);
        }
    }

    Script m_script;
    std::optional<daemon::transport::Listener> m_listener;
    std::optional<platform::Notifier> m_stop;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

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
        int answered_from;  // the first connection that gets an answer
        std::string text;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"a resize is sent again", req::ResizeSession{"s1", 80, 24}, 1, "ok",
         {"ResizeSession", "ResizeSession"}},
        {"a resize lost twice gives the second failure", req::ResizeSession{"s1", 80, 24}, 9,
         "protocol error: connection closed", {"ResizeSession", "ResizeSession"}},
        {"keystrokes written in full never go twice", req::WriteSession{"s1", {'l', 's'}}, 1,
         "protocol error: connection closed", {"WriteSession"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        daemon::test::TestHome home;
        ScriptedWriterPeer peer([&](const Request&, int connection) -> WriterAnswers {
            if (connection < c.answered_from) return {};
            return {resp::Ok{}};
        });
        SessionWriter writer(writer_link());
        EXPECT_EQ(answer_text(writer, c.request), c.text);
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
        EXPECT_EQ(answer_text(writer, req::WriteSession{"s1", {'x'}}),
                  "daemon returned error: gone");
    }
    // Answered on the same connection: nothing was sent twice.
    EXPECT_EQ(peer.seen(), (std::vector<std::string>{"ResizeSession", "WriteSession"}));

    daemon::Link stream = writer_link();
    auto subscribed = subscribe_link(stream, "s1");
    ASSERT_FALSE(subscribed.ok());
    EXPECT_EQ(subscribed.error().message(), "unexpected response from daemon");
}

}  // namespace
}  // namespace tarvic::cli::sessions
