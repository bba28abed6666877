// Runs one command and prints its wall time and peak memory, killing it (and what it started)
// once a time limit has passed, so a benchmark run always ends.
//   measure SECONDS OUTPUT_FILE COMMAND [ARGS...]
// Prints "SECONDS MAX_RSS_KIB"; exits with the command's status, or 124 on a time-out.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
volatile sig_atomic_t g_timed_out = 0;
void on_alarm(int) { g_timed_out = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return std::fprintf(stderr, "usage: measure SECONDS OUTPUT_FILE COMMAND...\n"), 2;
    const unsigned limit = static_cast<unsigned>(std::atoi(argv[1]));
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return std::perror("fork"), 2;
    if (child == 0) {
        // Its own process group, so a time-out also stops the processes it started.
        setpgid(0, 0);
        const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(in, STDIN_FILENO);
        execvp(argv[3], argv + 3);
        std::perror(argv[3]);
        _exit(127);
    }
    setpgid(child, child);
    struct sigaction action {};
    action.sa_handler = on_alarm;  // no SA_RESTART: the alarm interrupts wait4
    sigaction(SIGALRM, &action, nullptr);
    alarm(limit);
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) return std::perror("wait4"), 2;
        if (g_timed_out) kill(-child, SIGKILL);
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    // ru_maxrss of a reaped child is the larger of its own peak and its reaped descendants'.
    std::printf("%.6f %ld\n", wall.count(), usage.ru_maxrss);
    if (g_timed_out) return 124;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
