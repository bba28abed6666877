// Starts tarvic_git_http_server (tests/support/git_http_server.cc) for a test: the program's port,
// repository URLs, its request counters, and a stop that never leaves it running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tarvic::testing {

// A program of the build by its path from the folder of the running test program.
inline std::filesystem::path beside_test_program(const std::filesystem::path& relative) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / relative;
}

// The server program of the build, where the build names it by its path from the test program.
#ifdef TARVIC_GIT_HTTP_SERVER_PATH
#define TARVIC_GIT_HTTP_SERVER (::tarvic::testing::beside_test_program(TARVIC_GIT_HTTP_SERVER_PATH))
#endif

class GitHttpServer {
  public:
    struct Stats {
        unsigned requests = 0;
        unsigned credentialed = 0;
        unsigned rejected = 0;
    };

    // Serves the repositories below `root`; with a user, only to requests that carry that user and
    // password. started() tells whether the program came up.
    GitHttpServer(const std::filesystem::path& program, const std::filesystem::path& root,
                  const std::string& user = {}, const std::string& password = {}) {
        std::vector<std::string> args = {program.string(), "--root", root.string()};
        if (!user.empty()) {
            args.insert(args.end(), {"--user", user, "--password", password});
        }
        start(args);
        if (auto line = read_line()) m_port = std::atoi(line->c_str());
    }

    // Another server program that, like this one, prints its port on a line of its own and ends
    // when its standard input closes: `args` is its command line.
    explicit GitHttpServer(const std::vector<std::string>& args) {
        start(args);
        if (auto line = read_line()) m_port = std::atoi(line->c_str());
    }

    ~GitHttpServer() { stop(); }
    GitHttpServer(const GitHttpServer&) = delete;
    GitHttpServer& operator=(const GitHttpServer&) = delete;

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }

    // "http://127.0.0.1:{port}/{path}".
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + std::string(path);
    }

    std::optional<Stats> stats() {
        if (m_to_server < 0 || ::write(m_to_server, "stats\n", 6) != 6) return std::nullopt;
        const auto line = read_line();
        if (!line) return std::nullopt;
        Stats stats;
        std::istringstream in(*line);
        std::string field;
        while (in >> field) {
            const std::size_t equals = field.find('=');
            if (equals == std::string::npos) continue;
            const unsigned value = static_cast<unsigned>(std::stoul(field.substr(equals + 1)));
            const std::string name = field.substr(0, equals);
            if (name == "requests") stats.requests = value;
            if (name == "credentialed") stats.credentialed = value;
            if (name == "rejected") stats.rejected = value;
        }
        return stats;
    }

    // Closes the program's standard input, which ends it; kills it when it has not ended within
    // the bound.
    void stop() {
        if (m_pid <= 0) return;
        if (m_to_server >= 0) ::close(m_to_server);
        m_to_server = -1;
        char buffer[256];
        bool ended = false;
        while (m_from_server >= 0) {
            pollfd fd = {m_from_server, POLLIN, 0};
            if (::poll(&fd, 1, TIMEOUT_MS) <= 0) break;
            const ssize_t n = ::read(m_from_server, buffer, sizeof buffer);
            if (n == 0) ended = true;
            if (n <= 0) break;
        }
        if (!ended) ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        if (m_from_server >= 0) ::close(m_from_server);
        m_from_server = -1;
    }

  private:
    static constexpr int TIMEOUT_MS = 10000;

    void start(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (spawned != 0) {
            m_pid = -1;
            ::close(in[1]);
            ::close(out[0]);
            return;
        }
        m_to_server = in[1];
        m_from_server = out[0];
    }

    // One line of the program's standard output, waiting at most the bound for it.
    std::optional<std::string> read_line() {
        while (true) {
            const std::size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            if (m_from_server < 0) return std::nullopt;
            pollfd fd = {m_from_server, POLLIN, 0};
            if (::poll(&fd, 1, TIMEOUT_MS) <= 0) return std::nullopt;
            char buffer[256];
            const ssize_t n = ::read(m_from_server, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_to_server = -1;
    int m_from_server = -1;
    int m_port = 0;
    std::string m_pending;
};

}  // namespace tarvic::testing
