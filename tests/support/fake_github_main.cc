// The fake GitHub as a program for the end-to-end tests:
//
//   tarvic_fake_github --script FILE --log FILE
//   tarvic_fake_github --silent
//
// The script is a JSON array of routes, each {"method", "target", "replies": [{"status", "body"
// (any JSON value, written compact), "headers": {name: value}}]}. Prints its base address and a
// line feed once it listens; appends one JSON line per request (method, target, authorization,
// body) to the log; ends when standard input ends, so it never outlives its test. With --silent
// it accepts every connection and never answers (nor closes one) until then: a GitHub that has
// stopped responding.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "tests/support/fake_github.h"

using tarvic::testing::FakeGitHub;

namespace {

// Accepts connections on 127.0.0.1 and holds them, reading nothing, until standard input ends.
int serve_silently() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 1;
    }
    std::cout << "http://127.0.0.1:" << ntohs(address.sin_port) << std::endl;
    std::vector<int> held;
    while (true) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) held.push_back(connection);
        }
    }
    for (const int connection : held) ::close(connection);
    ::close(listener);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--silent") return serve_silently();
    std::string script_path;
    std::string log_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--script") script_path = argv[i + 1];
        if (option == "--log") log_path = argv[i + 1];
    }
    std::ifstream script_file(script_path);
    const auto script = nlohmann::json::parse(script_file, nullptr, false);
    if (script_path.empty() || log_path.empty() || !script.is_array()) {
        std::cerr << "usage: tarvic_fake_github --script FILE --log FILE | --silent\n";
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    FakeGitHub fake;
    if (!fake.started()) return 1;
    for (const auto& route : script) {
        std::vector<FakeGitHub::Reply> replies;
        const auto script_replies = route.value("replies", nlohmann::json::array());
        for (const auto& r : script_replies) {
            FakeGitHub::Reply reply;
            reply.status = r.value("status", 200);
            if (r.contains("text")) {
                reply.body = r["text"].get<std::string>();
            } else if (r.contains("body")) {
                reply.body = r["body"].dump();
            }
            const auto headers = r.value("headers", nlohmann::json::object());
            for (const auto& [name, value] : headers.items()) {
                reply.headers.emplace_back(name, value.get<std::string>());
            }
            replies.push_back(std::move(reply));
        }
        fake.on(route.value("method", "GET"), route.value("target", "/"), std::move(replies));
    }
    std::cout << fake.base() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    fake.stop();
    std::ofstream log(log_path, std::ios::app);
    for (const auto& seen : fake.requests()) {
        log << nlohmann::json{{"method", seen.method},
                              {"target", seen.target},
                              {"authorization", seen.authorization},
                              {"body", seen.body}}
                   .dump()
            << "\n";
    }
    return 0;
}
