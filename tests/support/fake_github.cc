// The fake GitHub's server on cpp-httplib, run on a thread of the test process.
#include "tests/support/fake_github.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace tarvic::testing {
namespace {

// Each search resumes past the text just put in, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty text is found at every position and the loop would not
// end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

// Shared by the test's thread and the server's: `mutex` guards `routes`, `answered` and `seen`,
// while `port` is set before the serving thread starts and is read without it.
struct FakeGitHub::State {
    httplib::Server server;
    std::thread thread;
    int port = -1;
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::vector<Reply>> routes;
    // Requests answered so far per route; it keeps counting past the number of replies.
    std::map<std::pair<std::string, std::string>, size_t> answered;
    std::vector<Seen> seen;

    void handle(const httplib::Request& request, httplib::Response& response) {
        const std::string target = request.target;
        // Stands when the route is unknown or was given an empty list of replies.
        Reply reply{404, R"({"message":"Not Found"})", {}};
        {
            // Held only to record the request and copy the reply out, so `on` may replace the
            // route while the response is being built.
            std::lock_guard lock(mutex);
            seen.push_back({request.method, target, request.get_header_value("Authorization"),
                            request.get_header_value("Accept"),
                            request.get_header_value("Content-Type"), request.body});
            const auto key = std::make_pair(request.method, target);
            if (auto it = routes.find(key); it != routes.end() && !it->second.empty()) {
                size_t& count = answered[key];
                // With two replies, counts 0, 1, 2 pick replies 0, 1, 1; the check for an empty
                // list keeps `size() - 1` from wrapping.
                reply = it->second[std::min(count, it->second.size() - 1)];
                ++count;
            }
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name.c_str(), replace_all(value, "{base}", base));
        }
        response.set_content(replace_all(reply.body, "{base}", base), "application/json");
    }
};

FakeGitHub::FakeGitHub() : m_state(std::make_unique<State>()) {
    State& state = *m_state;
    // Captures the heap-held State, which outlives the serving thread because the destructor joins
    // it first.
    const auto handle = [&state](const httplib::Request& request, httplib::Response& response) {
        state.handle(request, response);
    };
    state.server.Get(R"(/.*)", handle);
    state.server.Post(R"(/.*)", handle);
    state.server.Put(R"(/.*)", handle);
    state.server.Patch(R"(/.*)", handle);
    state.server.Delete(R"(/.*)", handle);
    state.port = state.server.bind_to_any_port("127.0.0.1");
    // No thread exists then, which `stop` recognises by `joinable`.
    if (state.port <= 0) return;
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // A stop that comes before serving has begun is lost and the thread would serve on, so the
    // server is running before anyone can stop it.
    for (int waited = 0; !state.server.is_running() && waited < 10'000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeGitHub::~FakeGitHub() { stop(); }

void FakeGitHub::stop() {
    // Also true after an earlier stop, so the destructor may follow an explicit call.
    if (!m_state->thread.joinable()) return;
    m_state->server.stop();
    m_state->thread.join();
}

bool FakeGitHub::started() const { return m_state->port > 0; }

std::string FakeGitHub::base() const { return "http://127.0.0.1:" + std::to_string(m_state->port); }

void FakeGitHub::on(std::string method, std::string target, std::vector<Reply> replies) {
    std::lock_guard lock(m_state->mutex);
    const auto key = std::make_pair(std::move(method), std::move(target));
    m_state->routes[key] = std::move(replies);
    // A route set again starts from its first new reply.
    m_state->answered.erase(key);
}

std::vector<FakeGitHub::Seen> FakeGitHub::requests() const {
    // The copy is taken under the lock, as handlers may still be appending.
    std::lock_guard lock(m_state->mutex);
    return m_state->seen;
}

std::string closed_loopback_base() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Port 0 in `address` lets the system pick one, and `getsockname` writes the choice back; if a
    // step fails, `port` stays 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace tarvic::testing
