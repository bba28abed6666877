// Round trips of tmux's control mode, the figure set beside the daemon's Ping: a control client
// (`tmux -L SOCKET -C attach`) gets one `display-message -p` command at a time and the time runs
// until its `%end` line, its answer checked to be the line asked for. Prints how many were
// answered, then the median, 10th and 90th percentile in microseconds.
//   tmux_rtt SOCKET COUNT
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int g_to_tmux = -1;
int g_from_tmux = -1;
std::string g_pending;

// The next line tmux wrote, without its line end; exits when tmux is gone.
std::string next_line() {
    for (;;) {
        const auto end = g_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = g_pending.substr(0, end);
            g_pending.erase(0, end + 1);
            return line;
        }
        char buffer[4096];
        const ssize_t n = ::read(g_from_tmux, buffer, sizeof buffer);
        if (n <= 0) {
            std::fprintf(stderr, "tmux closed the control client\n");
            std::exit(1);
        }
        g_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

void send(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(g_to_tmux, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::perror("write");
        std::exit(1);
    }
}

// Sends `display-message -p x` and reads until the %end of its answer; exits unless the answer
// was the line "x". A block whose %begin line ends in flags 0 is one tmux sent of its own accord
// (the attach's, a hook's) and is passed over.
void round_trip() {
    send("display-message -p x");
    bool ours = false;
    bool answered = false;
    std::string seen;
    for (;;) {
        const std::string line = next_line();
        seen += line + "\n";
        if (line.rfind("%begin ", 0) == 0) {
            ours = line.size() >= 2 && line.compare(line.size() - 2, 2, " 1") == 0;
            answered = false;
        } else if (line.rfind("%end ", 0) == 0 || line.rfind("%error ", 0) == 0) {
            if (!ours) continue;
            if (answered && line[1] == 'e') return;
            break;
        } else if (ours) {
            answered = answered || line == "x";
        }
    }
    std::fprintf(stderr, "tmux did not answer x:\n%s", seen.c_str());
    std::exit(1);
}

pid_t start_control_client(const char* socket) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::execlp("tmux", "tmux", "-L", socket, "-C", "attach-session", nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    g_to_tmux = in[1];
    g_from_tmux = out[0];
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tmux_rtt SOCKET COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    const pid_t client = start_control_client(argv[1]);
    // The attach's own output and notifications come first: a marked command flushes them.
    send("display-message -p ready");
    while (next_line() != "ready") {
    }
    while (next_line().rfind("%end", 0) != 0) {
    }
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        round_trip();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    ::close(g_to_tmux);
    ::waitpid(client, nullptr, 0);
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    std::printf("%zu %.1f %.1f %.1f\n", micros.size(), at(0.5), at(0.1), at(0.9));
    return 0;
}
