// Times two or more commands run in turns (A B A B … for ROUNDS rounds after WARMUP rounds not
// counted), each pinned to the same processors, so that a load that comes and goes on a shared
// machine falls on every side alike. For each command: the median wall time with its quartiles,
// minimum and maximum, the median processor time (user + system, its children included) and the
// largest peak resident memory; then each command's wall time against the first one's, as the
// ratio of the medians and as the median (with quartiles) of the ratios within each round. The
// load average is read before and after. Every run is killed after TIMEOUT seconds.
//   interleave [-r ROUNDS] [-w WARMUP] [-c CPUS] [-t TIMEOUT] [-d DIR]
//              -- NAME COMMAND [ARGS...] -- NAME COMMAND [ARGS...] [-- …]
// CPUS is a list like "0-3" or "2,3,6" (default: every processor this process may use). Output
// goes to /dev/null; run from DIR (default: the current one). The last line of each command is
// also printed as "result NAME MEDIAN_S P25_S P75_S CPU_S PEAK_KIB" for scripts.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Command {
    std::string name;
    std::vector<char*> argv;
    std::vector<double> wall;
    std::vector<double> cpu;
    long peak_kib = 0;
};

struct Options {
    int rounds = 21;
    int warmup = 2;
    unsigned timeout = 120;
    const char* dir = nullptr;
    cpu_set_t cpus{};
    std::string cpu_text = "all allowed";
};

volatile sig_atomic_t g_timed_out = 0;
void on_alarm(int) { g_timed_out = 1; }

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: interleave [-r ROUNDS] [-w WARMUP] [-c CPUS] [-t TIMEOUT] [-d DIR] "
                 "-- NAME COMMAND [ARGS...] -- NAME COMMAND [ARGS...] [-- ...]\n");
    std::exit(2);
}

bool parse_cpus(const char* text, cpu_set_t& set) {
    CPU_ZERO(&set);
    const char* p = text;
    while (*p != '\0') {
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        if (end == p || first < 0 || first >= CPU_SETSIZE) return false;
        long last = first;
        p = end;
        if (*p == '-') {
            last = std::strtol(p + 1, &end, 10);
            if (end == p + 1 || last < first || last >= CPU_SETSIZE) return false;
            p = end;
        }
        for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), &set);
        if (*p == ',')
            ++p;
        else if (*p != '\0')
            return false;
    }
    return CPU_COUNT(&set) > 0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One run: wall seconds, processor seconds and peak KiB; exits on a failure or a time-out.
void run(Command& command, const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) std::perror("fork"), std::exit(2);
    if (child == 0) {
        setpgid(0, 0);
        if (sched_setaffinity(0, sizeof options.cpus, &options.cpus) != 0) _exit(125);
        if (options.dir != nullptr && chdir(options.dir) != 0) _exit(126);
        const int out = open("/dev/null", O_RDWR);
        if (out < 0) _exit(126);
        dup2(out, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        execvp(command.argv[0], command.argv.data());
        std::perror(command.argv[0]);
        _exit(127);
    }
    setpgid(child, child);
    g_timed_out = 0;
    alarm(options.timeout);
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) std::perror("wait4"), std::exit(2);
        if (g_timed_out) kill(-child, SIGKILL);
    }
    alarm(0);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (g_timed_out) {
        std::fprintf(stderr, "%s: no answer within %u s\n", command.name.c_str(), options.timeout);
        std::exit(1);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: exited with status %d\n", command.name.c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        std::exit(1);
    }
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    command.wall.push_back(wall.count());
    command.cpu.push_back(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    command.peak_kib = std::max(command.peak_kib, usage.ru_maxrss);
}

// The value at fraction `q` of the sorted values, interpolating between neighbours.
double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (sched_getaffinity(0, sizeof options.cpus, &options.cpus) != 0) return 2;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc) usage();
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "-r")
            options.rounds = std::atoi(value);
        else if (flag == "-w")
            options.warmup = std::atoi(value);
        else if (flag == "-t")
            options.timeout = static_cast<unsigned>(std::atoi(value));
        else if (flag == "-d")
            options.dir = value;
        else if (flag == "-c") {
            if (!parse_cpus(value, options.cpus)) usage();
            options.cpu_text = value;
        } else {
            usage();
        }
    }
    if (options.rounds < 1 || options.warmup < 0 || options.timeout == 0) usage();
    std::vector<Command> commands;
    while (i < argc) {  // argv[i] is "--"
        Command command;
        if (i + 2 >= argc) usage();
        command.name = argv[i + 1];
        for (i += 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
            command.argv.push_back(argv[i]);
        }
        command.argv.push_back(nullptr);
        commands.push_back(std::move(command));
    }
    if (commands.size() < 2) usage();

    struct sigaction action {};
    action.sa_handler = on_alarm;  // no SA_RESTART: the alarm interrupts wait4
    sigaction(SIGALRM, &action, nullptr);

    const std::string load_before = load_average();
    for (int round = 0; round < options.warmup + options.rounds; ++round) {
        for (Command& command : commands) run(command, options);
        if (round < options.warmup) {
            for (Command& command : commands) command.wall.clear(), command.cpu.clear();
        }
    }
    const std::string load_after = load_average();

    std::printf("%d rounds in turns after %d not counted; pinned to processors %s (%d of them)\n",
                options.rounds, options.warmup, options.cpu_text.c_str(), CPU_COUNT(&options.cpus));
    std::printf("load average (1, 5, 15 min) before: %s; after: %s\n", load_before.c_str(),
                load_after.c_str());
    std::printf("%-32s %9s %9s %9s %9s %9s %9s %9s\n", "command", "median", "p25", "p75", "min",
                "max", "cpu", "peak");
    for (const Command& c : commands) {
        std::printf("%-32s %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms %6.1fMiB\n",
                    c.name.c_str(), 1e3 * quantile(c.wall, 0.5), 1e3 * quantile(c.wall, 0.25),
                    1e3 * quantile(c.wall, 0.75),
                    1e3 * *std::min_element(c.wall.begin(), c.wall.end()),
                    1e3 * *std::max_element(c.wall.begin(), c.wall.end()),
                    1e3 * quantile(c.cpu, 0.5), c.peak_kib / 1024.0);
    }
    const Command& first = commands.front();
    for (std::size_t k = 1; k < commands.size(); ++k) {
        const Command& c = commands[k];
        std::vector<double> ratios;
        for (std::size_t r = 0; r < c.wall.size(); ++r) ratios.push_back(c.wall[r] / first.wall[r]);
        std::printf("%s / %s: %.2fx (medians); per round %.2fx (p25 %.2fx, p75 %.2fx)\n",
                    c.name.c_str(), first.name.c_str(),
                    quantile(c.wall, 0.5) / quantile(first.wall, 0.5), quantile(ratios, 0.5),
                    quantile(ratios, 0.25), quantile(ratios, 0.75));
    }
    for (const Command& c : commands) {
        std::printf("result %s %.6f %.6f %.6f %.6f %ld\n", c.name.c_str(), quantile(c.wall, 0.5),
                    quantile(c.wall, 0.25), quantile(c.wall, 0.75), quantile(c.cpu, 0.5),
                    c.peak_kib);
    }
    return 0;
}
