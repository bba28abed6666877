// For tests: a daemon whose answers a test scripts, on the real socket of the test's private home.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/paths.h"
#include "daemon/protocol.h"
#include "daemon/transport.h"
#include "platform/notifier.h"

namespace tarvic::daemon::test {

using Answers = std::vector<protocol::Response>;

// For each request (and the number of the connection it came on, from 0), the script gives the
// answers to write; none closes the connection unanswered. Records the names of the requests
// read. One connection at a time: the clients under test never hold two at once.
class ScriptedDaemon {
  public:
    using Script = std::function<Answers(const protocol::Request&, int connection)>;

    explicit ScriptedDaemon(Script script) : m_script(std::move(script)) {
        EXPECT_TRUE(paths::ensure_dirs().ok());
        auto listener = transport::Listener::bind();
        EXPECT_TRUE(listener.ok());
        m_listener.emplace(std::move(*listener));
        auto stop = platform::Notifier::create();
        m_stop.emplace(std::move(*stop));
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedDaemon() {
        m_stop->notify();
        m_thread.join();
    }
    ScriptedDaemon(const ScriptedDaemon&) = delete;
    ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;

    std::vector<std::string> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    int connections() const { return m_connections; }

  private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{m_listener->fd(), POLLIN, 0}, {m_stop->fd(), POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents != 0) return;
            auto connection = m_listener->accept();
            if (connection.ok()) answer(connection->get(), m_connections++);
        }
    }

    void answer(int fd, int connection) {
        for (;;) {
            auto request = protocol::read_message<protocol::Request>(fd);
            if (!request.ok()) return;
            {
                std::lock_guard lock(m_mutex);
                m_seen.emplace_back(protocol::REQUEST_NAMES[request->index()]);
            }
            const Answers answers = m_script(*request, connection);
            if (answers.empty()) return;
            for (const auto& a : answers) {
                if (!protocol::write_message(fd, a).ok()) return;
            }
        }
    }

    Script m_script;
    std::optional<transport::Listener> m_listener;
    std::optional<platform::Notifier> m_stop;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_seen;
    std::atomic<int> m_connections{0};
};

}  // namespace tarvic::daemon::test
