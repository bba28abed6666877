// Test support: sessions on real pseudo-terminals through a daemon run in the test, created,
// subscribed to and read through its client; every session a test started is ended after it.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "daemon/test_support.h"

namespace tarvic::daemon::test {

namespace req = protocol::request;
namespace resp = protocol::response;
namespace ev = types::session_event;

// What a session stream delivered: the decoded output and every event.
struct Received {
    std::string output;
    std::vector<types::SessionEvent> events;
};

class SessionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto connected = DaemonClient::connect_to_endpoint();
        ASSERT_TRUE(connected.ok());
        client.emplace(std::move(*connected));
    }
    void TearDown() override {
        // Every session a test started is ended, whatever the test's outcome.
        if (auto sessions = client->list_sessions(std::nullopt); sessions.ok()) {
            for (const auto& info : *sessions) (void)client->kill_session(info.id, true);
        }
    }

    types::CreateSessionOptions options(std::string id, std::vector<std::string> argv,
                                        std::string label = "Test") const {
        types::CreateSessionOptions o;
        o.session_id = std::move(id);
        o.label = std::move(label);
        o.project_path = home.root().string();
        o.project_id = "p1";
        o.shell = "/bin/sh";
        if (!argv.empty()) o.argv = std::move(argv);
        return o;
    }

    types::SessionInfo create(const types::CreateSessionOptions& o) {
        auto info = client->create_session(o);
        EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error().message());
        return info.ok() ? *info : types::SessionInfo{};
    }

    // Subscribes on a connection of its own; reads until `done` holds for what arrived (each read
    // bounded by the peer's 10 s limit).
    static Received stream_until(Peer& peer, const std::function<bool(const Received&)>& done) {
        Received got;
        while (!done(got)) {
            auto answer = peer.read();
            if (!answer.ok()) {
                ADD_FAILURE() << "stream ended: " << answer.error().message()
                              << "; output so far: " << got.output;
                break;
            }
            auto* event = std::get_if<resp::SessionEvent>(&*answer);
            if (event == nullptr) continue;
            if (auto* data = std::get_if<ev::Data>(&event->event)) {
                got.output += base64::decode(data->data).value_or("<bad base64>");
            }
            got.events.push_back(event->event);
        }
        return got;
    }
    static void subscribe(Peer& peer, const std::string& id, std::string tag = "") {
        peer.send(req::SubscribeSession{id, std::move(tag)});
        auto ok = peer.read();
        ASSERT_TRUE(ok.ok());
        ASSERT_TRUE(std::holds_alternative<resp::SubscribeOk>(*ok));
    }
    static auto output_has(std::string text) {
        return [text](const Received& got) { return got.output.find(text) != std::string::npos; };
    }
    template <class E>
    static auto has_event() {
        return [](const Received& got) {
            for (const auto& e : got.events) {
                if (std::holds_alternative<E>(e)) return true;
            }
            return false;
        };
    }
    // What a subscriber is sent first, after the program of `o` has ended: the replay's bytes.
    std::string replay_after_exit(const types::CreateSessionOptions& o) {
        Changes changes(*client);
        create(o);
        changes.wait("exited", o.session_id);
        Peer viewer;
        subscribe(viewer, o.session_id);
        auto replay = viewer.read();
        auto* event = replay.ok() ? std::get_if<resp::SessionEvent>(&*replay) : nullptr;
        auto* data = event != nullptr ? std::get_if<ev::Data>(&event->event) : nullptr;
        if (data == nullptr) {
            ADD_FAILURE() << "no replay";
            return {};
        }
        return base64::decode(data->data).value_or("<bad base64>");
    }
    // A change stream that is known to be open (a marker change went through it), and the
    // changes it has delivered.
    class Changes {
      public:
        explicit Changes(DaemonClient& client) {
            m_peer.send(req::SubscribeChanges{std::nullopt});
            // The stream may start after the publish: publish until the marker arrives.
            for (int attempt = 0; attempt < 100 && !m_open; ++attempt) {
                (void)client.publish_change({"marker", "test", "marker", "m", std::nullopt, {}});
                pollfd one{m_peer.fd(), POLLIN, 0};
                if (::poll(&one, 1, 100) > 0) m_open = wait("marker", "m").action == "marker";
            }
            EXPECT_TRUE(m_open);
        }
        // The first change `action` of `id` not taken before.
        ChangeNotification wait(std::string_view action, std::string_view id) {
            for (std::size_t i = 0;; ++i) {
                if (i == m_seen.size()) {
                    auto answer = m_peer.read();
                    if (!answer.ok()) {
                        ADD_FAILURE() << "no change " << action << " for " << id;
                        return {};
                    }
                    auto* change = std::get_if<resp::ChangeEvent>(&*answer);
                    if (change == nullptr) {
                        --i;
                        continue;
                    }
                    m_seen.push_back(change->event);
                }
                if (m_seen[i].action == action && m_seen[i].entity_id == id) {
                    ChangeNotification found = m_seen[i];
                    m_seen.erase(m_seen.begin() + static_cast<std::ptrdiff_t>(i));
                    return found;
                }
            }
        }

      private:
        Peer m_peer;
        std::vector<ChangeNotification> m_seen;
        bool m_open = false;
    };

    TestHome home;
    RunningDaemon daemon;
    std::optional<DaemonClient> client;
};

// A text of `size` printable bytes in which every position differs from its neighbours'.
inline std::string pattern(std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; out.size() < size; ++i) out += std::to_string(i) + ",";
    out.resize(size);
    return out;
}

// Whether `pid` is still a child of this process (a zombie not reaped, or running). A pid
// reused by an unrelated process since does not count.
inline bool is_own_child(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent == ::getpid();
}

}  // namespace tarvic::daemon::test
