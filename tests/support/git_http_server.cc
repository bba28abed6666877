// A smart-HTTP git server for tests: serves the repositories below a root folder through
// `git http-backend` run as a CGI program, on 127.0.0.1 at a port the system picks, optionally
// behind Basic authentication, and counts the requests that carried credentials.
//
//   tarvic_git_http_server --root DIR [--user NAME --password SECRET]
//                          [--before-fetch N --run COMMAND]
//
// With --before-fetch, COMMAND runs once through `sh -c`, to its end, when the N-th fetch asks
// for the refs (a GET of "info/refs?service=git-upload-pack") and before that request is
// answered (refused requests count too): what it changes is there for that fetch and not for the
// ones before, which puts a change by someone else exactly between two fetches of the client
// under test.
// Prints the port and a line feed on standard output once it listens. Commands arrive as lines on
// standard input: "stats" answers "requests=N credentialed=N rejected=N" on standard output. The
// server stops when standard input ends, so it never outlives the test that started it.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"

extern char** environ;

namespace {

struct Options {
    std::string root;
    std::string user;
    std::string password;
    unsigned before_fetch = 0;
    std::string run;
};

struct Counters {
    std::atomic<unsigned> requests{0};
    std::atomic<unsigned> credentialed{0};
    std::atomic<unsigned> rejected{0};
};

struct CgiOutput {
    bool ok = false;
    std::string bytes;
};

// Writes `input` to the child's standard input while reading its standard output, so neither
// side blocks on a full pipe.
std::string exchange(int to_child, int from_child, std::string_view input) {
    std::string output;
    std::size_t written = 0;
    if (input.empty()) {
        ::close(to_child);
        to_child = -1;
    }
    char buffer[65536];
    while (from_child >= 0) {
        pollfd fds[2] = {{from_child, POLLIN, 0}, {to_child, POLLOUT, 0}};
        const nfds_t count = to_child >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (to_child >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(to_child, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
            if (written == input.size()) {
                ::close(to_child);
                to_child = -1;
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(from_child, buffer, sizeof buffer);
            if (n > 0) {
                output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(from_child);
                from_child = -1;
            }
        }
    }
    if (to_child >= 0) ::close(to_child);
    return output;
}

CgiOutput run_backend(const std::vector<std::string>& variables, std::string_view input) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return {};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> env;
    for (const std::string& variable : variables)
        env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    char git[] = "git";
    char backend[] = "http-backend";
    char* argv[] = {git, backend, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "git", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return {};
    }
    CgiOutput result;
    result.bytes = exchange(in[1], out[0], input);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.ok = true;
    return result;
}

// The raw query of a request target: what follows the first "?".
std::string query_of(const std::string& target) {
    const std::size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

// The CGI environment of one request; the server's own PATH and HOME are passed on so git finds
// itself and reads no configuration of the person running the tests.
std::vector<std::string> cgi_environment(const Options& options, const httplib::Request& request,
                                         bool authenticated) {
    std::vector<std::string> env = {
        "GIT_PROJECT_ROOT=" + options.root,
        "GIT_HTTP_EXPORT_ALL=1",
        "GATEWAY_INTERFACE=CGI/1.1",
        "SERVER_PROTOCOL=HTTP/1.1",
        "REQUEST_METHOD=" + request.method,
        "PATH_INFO=" + request.path,
        "QUERY_STRING=" + query_of(request.target),
        "CONTENT_TYPE=" + request.get_header_value("Content-Type"),
        "CONTENT_LENGTH=" + std::to_string(request.body.size()),
        "REMOTE_ADDR=127.0.0.1",
    };
    if (authenticated) env.push_back("REMOTE_USER=" + options.user);
    if (request.has_header("Git-Protocol")) {
        env.push_back("GIT_PROTOCOL=" + request.get_header_value("Git-Protocol"));
    }
    for (const char* name : {"PATH", "HOME", "GIT_CONFIG_NOSYSTEM"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// Splits the CGI answer into status, headers and body.
void answer(const CgiOutput& output, httplib::Response& response) {
    if (!output.ok) {
        response.status = 500;
        return;
    }
    std::size_t split = output.bytes.find("\r\n\r\n");
    std::size_t body_start = split == std::string::npos ? std::string::npos : split + 4;
    if (split == std::string::npos) {
        split = output.bytes.find("\n\n");
        body_start = split == std::string::npos ? std::string::npos : split + 2;
    }
    if (split == std::string::npos) {
        response.status = 502;
        return;
    }
    std::string content_type = "application/octet-stream";
    response.status = 200;
    std::string_view headers(output.bytes.data(), split);
    while (!headers.empty()) {
        const std::size_t end = headers.find('\n');
        std::string_view line = headers.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string name(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (value.starts_with(' ')) value.remove_prefix(1);
            if (name == "Status") {
                response.status = std::atoi(std::string(value).c_str());
            } else if (name == "Content-Type") {
                content_type = std::string(value);
            } else {
                response.set_header(name.c_str(), std::string(value));
            }
        }
        if (end == std::string_view::npos) break;
        headers.remove_prefix(end + 1);
    }
    response.set_content(output.bytes.substr(body_start), content_type.c_str());
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--root") {
            options.root = argv[i + 1];
        } else if (flag == "--user") {
            options.user = argv[i + 1];
        } else if (flag == "--password") {
            options.password = argv[i + 1];
        } else if (flag == "--before-fetch") {
            options.before_fetch = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (flag == "--run") {
            options.run = argv[i + 1];
        } else {
            return false;
        }
    }
    return !options.root.empty() && (argc % 2) == 1 &&
           (options.before_fetch == 0) == options.run.empty();
}

bool is_fetch_advertisement(const httplib::Request& request) {
    return request.method == "GET" && request.path.ends_with("/info/refs") &&
           query_of(request.target) == "service=git-upload-pack";
}

// Runs the command through the shell and waits for it; its output goes to standard error, so
// the port and the stats lines stay alone on standard output.
void run_command(const std::string& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char sh[] = "sh";
    char dash_c[] = "-c";
    std::string text = command;
    char* argv[] = {sh, dash_c, text.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::cerr << "usage: tarvic_git_http_server --root DIR [--user NAME --password SECRET] "
                     "[--before-fetch N --run COMMAND]\n";
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    Counters counters;
    const std::string expected =
        "Basic " + tarvic::base64::encode(options.user + ":" + options.password);

    std::atomic<unsigned> fetches{0};
    httplib::Server server;
    const auto handle = [&](const httplib::Request& request, httplib::Response& response) {
        ++counters.requests;
        if (options.before_fetch != 0 && is_fetch_advertisement(request) &&
            ++fetches == options.before_fetch) {
            run_command(options.run);
        }
        const bool has_credentials = request.has_header("Authorization");
        if (has_credentials) ++counters.credentialed;
        bool authenticated = false;
        if (!options.user.empty()) {
            authenticated =
                has_credentials && request.get_header_value("Authorization") == expected;
            if (!authenticated) {
                ++counters.rejected;
                response.status = 401;
                response.set_header("WWW-Authenticate", "Basic realm=\"tarvic-test\"");
                return;
            }
        }
        answer(run_backend(cgi_environment(options, request, authenticated), request.body),
               response);
    };
    server.Get(R"(/.*)", handle);
    server.Post(R"(/.*)", handle);

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "tarvic_git_http_server: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::thread control([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "stats") {
                std::cout << "requests=" << counters.requests
                          << " credentialed=" << counters.credentialed
                          << " rejected=" << counters.rejected << std::endl;
            }
        }
        // Standard input ended: the test is done (or gone). Requests still running end with the
        // process.
        std::cout.flush();
        std::_Exit(0);
    });
    std::cout << port << std::endl;
    server.listen_after_bind();
    control.join();
    return 1;
}
