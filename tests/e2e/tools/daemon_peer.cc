// A peer of the daemon for end-to-end tests: a client that speaks raw frames or goes through
// DaemonClient, a subscriber that prints its stream, and stand-ins the tests need (a daemon of
// another protocol version, a stale socket file). Every socket is the one the environment's
// per-user directories name.
//
//   daemon_peer status                      DaemonClient::connect, then Status: "generation=..."
//   daemon_peer send JSON...                one raw frame per JSON text, each answer's payload
//   daemon_peer raw HEX                     the bytes, then the answer or "closed: {error}"
//   daemon_peer subscribe [PROJECT]         SubscribeChanges, every answer's payload per line
//   daemon_peer watch SESSION              SubscribeSession, every answer's payload per line
//   daemon_peer watch-ping SESSION          watch, and a Ping on the same connection for each line
//                                           read from standard input
//   daemon_peer hold N HEX                  N connections that each send the bytes; "held" once
//                                           the daemon has read them all, closed at the end of
//                                           standard input
//   daemon_peer stall                       SubscribeChanges, then never reads
//   daemon_peer publish P TYPE ACTION ID [ARTIFACT]   the change publisher
//   daemon_peer fake-daemon VERSION         answers Status with VERSION, PublishChange with an
//                                           Error, and exits on Shutdown
//   daemon_peer stale-socket                binds the socket and exits without removing it
//   daemon_peer screen COLS ROWS            standard input fed to the sessions' terminal emulator;
//                                           the modes it ends in, the scroll region and the
//                                           cursor's shape (CursorShape's number) and place
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/client.h"
#include "daemon/events.h"
#include "daemon/paths.h"
#include "daemon/protocol.h"
#include "daemon/transport.h"
#include "term/terminal.h"

namespace {

using namespace tarvic::daemon;
namespace req = protocol::request;
namespace resp = protocol::response;

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

void print_line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

tarvic::platform::Fd connect_or_exit() {
    auto fd = transport::connect();
    if (!fd.ok()) {
        std::fprintf(stderr, "connect: %s\n", fd.error().text.c_str());
        std::exit(1);
    }
    return std::move(*fd);
}

// Prints the next answer's payload; false when the connection ended.
bool print_answer(int fd) {
    auto payload = protocol::read_frame(fd);
    if (!payload.ok()) {
        print_line("closed: " + payload.error().message());
        return false;
    }
    print_line(*payload);
    return true;
}

int status() {
    auto client = DaemonClient::connect();
    if (!client.ok()) return fail(client.error().message());
    auto answer = client->status();
    if (!answer.ok()) return fail(answer.error().message());
    print_line("generation=" + answer->daemon_generation +
               " protocol=" + std::to_string(answer->protocol_version));
    return 0;
}

int send(int argc, char** argv) {
    tarvic::platform::Fd fd = connect_or_exit();
    for (int i = 0; i < argc; ++i) {
        if (!protocol::write_frame(fd.get(), argv[i]).ok()) return fail("write failed");
        if (!print_answer(fd.get())) return 0;
    }
    return 0;
}

int raw(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    tarvic::platform::Fd fd = connect_or_exit();
    if (!protocol::write_frames(fd.get(), bytes).ok()) return fail("write failed");
    print_answer(fd.get());
    return 0;
}

int subscribe(std::optional<std::string> project, bool read) {
    tarvic::platform::Fd fd = connect_or_exit();
    if (!protocol::write_message(fd.get(), req::SubscribeChanges{std::move(project)}).ok()) {
        return fail("write failed");
    }
    if (!read) {
        for (;;) ::pause();
    }
    for (;;) {
        auto payload = protocol::read_frame(fd.get());
        if (!payload.ok()) {
            print_line("closed: " + payload.error().message());
            return 0;
        }
        print_line(*payload);
        if (payload->find("\"type\":\"Goodbye\"") != std::string::npos) return 0;
    }
}

int watch(const std::string& session_id) {
    tarvic::platform::Fd fd = connect_or_exit();
    if (!protocol::write_message(fd.get(), req::SubscribeSession{session_id, "e2e"}).ok()) {
        return fail("write failed");
    }
    while (print_answer(fd.get())) {
    }
    return 0;
}

// Prints the answers and sends a Ping for each line of standard input, until the connection ends.
int watch_ping(const std::string& session_id) {
    tarvic::platform::Fd fd = connect_or_exit();
    if (!protocol::write_message(fd.get(), req::SubscribeSession{session_id, "e2e"}).ok()) {
        return fail("write failed");
    }
    bool input_open = true;
    for (;;) {
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {input_open ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) {
            char line[256];
            input_open = ::read(0, line, sizeof line) > 0;
            if (input_open && !protocol::write_message(fd.get(), req::Ping{}).ok()) {
                return fail("write failed");
            }
        }
        if (fds[0].revents != 0 && !print_answer(fd.get())) return 0;
    }
}

// Bytes sent on `fd` that the peer has not read yet.
int unread(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

int hold(int count, const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    std::vector<tarvic::platform::Fd> held;
    for (int i = 0; i < count; ++i) {
        held.push_back(connect_or_exit());
        if (!protocol::write_frames(held.back().get(), bytes).ok()) return fail("write failed");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const auto& fd : held) {
        while (unread(fd.get()) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return fail("the daemon read nothing");
            ::usleep(1000);
        }
    }
    print_line("held");
    char rest[256];
    while (::read(0, rest, sizeof rest) > 0) {
    }
    return 0;
}

int publish(int argc, char** argv) {
    if (argc < 4) return fail("publish needs PROJECT TYPE ACTION ID [ARTIFACT]");
    events::publish_change(argv[0], argv[1], argv[2], argv[3],
                           argc > 4 ? std::optional<std::string>(argv[4]) : std::nullopt);
    return 0;
}

// Answers one connection's requests until it closes; true when asked to shut down.
bool serve_fake(int fd, std::uint32_t version) {
    for (;;) {
        auto request = protocol::read_message<protocol::Request>(fd);
        if (!request.ok()) return false;
        protocol::Response answer = resp::Error{"not served by the test daemon"};
        if (std::holds_alternative<req::Status>(*request)) {
            answer = resp::Status{0, 1, "0.0.1", version, "fake-daemon"};
        } else if (std::holds_alternative<req::PublishChange>(*request)) {
            answer = resp::Error{"publish refused by the test daemon"};
        } else if (std::holds_alternative<req::Shutdown>(*request)) {
            (void)protocol::write_message(fd, resp::Ok{});
            return true;
        }
        if (!protocol::write_message(fd, answer).ok()) return false;
    }
}

int fake_daemon(const std::string& version_text) {
    const auto version = static_cast<std::uint32_t>(std::stoul(version_text));
    (void)paths::ensure_dirs();
    auto listener = transport::Listener::bind();
    if (!listener.ok()) return fail(listener.error().text);
    // This stand-in serves one client at a time.
    print_line("ready");
    for (;;) {
        pollfd one{listener->fd(), POLLIN, 0};
        if (::poll(&one, 1, -1) < 0) continue;
        auto fd = listener->accept();
        if (!fd.ok()) continue;
        if (serve_fake(fd->get(), version)) return 0;
    }
}

int stale_socket() {
    (void)paths::ensure_dirs();
    tarvic::platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = paths::socket_path().string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail(std::strerror(errno));
    }
    return 0;
}

// The terminal a session's viewer would show after the bytes of standard input, as one line.
int screen(int cols, int rows) {
    tarvic::term::Terminal terminal(static_cast<std::uint16_t>(cols),
                                    static_cast<std::uint16_t>(rows));
    char buffer[65536];
    for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) != 0;) {
        if (n < 0) return fail(std::strerror(errno));
        terminal.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    const tarvic::term::State& state = terminal.state();
    const tarvic::term::Modes& m = state.modes;
    const auto flag = [](bool on) { return on ? std::string("1") : std::string("0"); };
    print_line("alt_screen=" + flag(state.screen().alt_active()) +
               " app_cursor_keys=" + flag(m.app_cursor_keys) + " app_keypad=" + flag(m.keypad_app) +
               " mouse=" + flag(m.mouse_button || m.mouse_motion || m.mouse_any) +
               " mouse_encoding=" + flag(m.mouse_sgr || m.mouse_urxvt) +
               " focus=" + flag(m.focus_reporting) + " bracketed_paste=" + flag(m.bracketed_paste) +
               " pen=" + (state.pen() == tarvic::term::Attrs{} ? "plain" : "set") +
               " cursor=" + (m.cursor_visible ? "shown" : "hidden") +
               " scroll_region=" + std::to_string(state.screen().scroll_top() + 1) + "-" +
               std::to_string(state.screen().scroll_bottom() + 1) +
               " origin=" + flag(m.origin_mode) + " autowrap=" + flag(m.autowrap) +
               " reverse_video=" + flag(m.reverse_video) + " insert=" + flag(m.insert_mode) +
               " newline=" + flag(m.newline_mode) + " sync=" + flag(m.sync_output) +
               " shape=" + std::to_string(static_cast<int>(state.cursor().shape)) + " row=" +
               std::to_string(state.cursor().row) + " col=" + std::to_string(state.cursor().col));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: daemon_peer COMMAND [ARGS...]");
    const std::string command = argv[1];
    if (command == "status") return status();
    if (command == "send") return send(argc - 2, argv + 2);
    if (command == "raw" && argc == 3) return raw(argv[2]);
    if (command == "subscribe") {
        return subscribe(argc > 2 ? std::optional<std::string>(argv[2]) : std::nullopt, true);
    }
    if (command == "watch" && argc == 3) return watch(argv[2]);
    if (command == "watch-ping" && argc == 3) return watch_ping(argv[2]);
    if (command == "hold" && argc == 4) return hold(std::stoi(argv[2]), argv[3]);
    if (command == "stall") return subscribe(std::nullopt, false);
    if (command == "publish") return publish(argc - 2, argv + 2);
    if (command == "fake-daemon" && argc == 3) return fake_daemon(argv[2]);
    if (command == "stale-socket") return stale_socket();
    if (command == "screen" && argc == 4) return screen(std::stoi(argv[2]), std::stoi(argv[3]));
    return fail("unknown command: " + command);
}
