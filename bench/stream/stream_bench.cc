// The receiving end of bench/session_stream.sh: one program measures how fast the output of
// `cat FILE` inside a terminal reaches a client, four ways, and prints "MODE BYTES SECONDS".
// The program in the terminal is `stty -opost -echo; : >FILE.ready; read x; cat FILE`, so that
// the bytes arrive unchanged and the clock starts with the line that lets it go.
//   stream_bench tarvic FILE          through the daemon of this HOME: a session and a subscriber
//   stream_bench tmux-control SOCKET FILE   a `tmux -C attach` client, %output lines decoded
//   stream_bench pipe-pane SOCKET FILE      `tmux pipe-pane` into a FIFO
//   stream_bench raw FILE             the floor: the PTY copied straight to a Unix socket
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "daemon/client.h"
#include "daemon/protocol.h"
#include "daemon/transport.h"

// Each of the four modes takes the same steps: read the file's size, get a terminal in which the
// program waits, start the clock, send it one line end, then count arriving bytes until they reach
// that size. The tarvic and raw modes start the program themselves, while the two tmux modes
// expect it in a session named bench on the given socket. What differs is the transport and how
// its payload is turned back into a byte count. A failure on the way ends the process before a
// result line is printed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace td = tarvic::daemon;

// Being noreturn, it lets callers use a value straight after the check that guards it.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "stream_bench: %s\n", what.c_str());
    std::exit(1);
}

// The size is the stop mark of the read loops, which holds only because `-opost` keeps the
// terminal from adding bytes: with output processing on, a file of 1000 lines would gain 1000
// carriage returns and the count would be reached too early.
std::size_t file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail("cannot stat " + path);
    return static_cast<std::size_t>(st.st_size);
}

// The order in the script matters: echo goes off before the ready file appears, and `read x` holds
// cat back until a line end arrives. `exec` puts sleep into the shell's own process, so run_raw
// has a single pid to kill.
std::string program(const std::string& file) {
    // The program runs elsewhere: the file by its absolute name.
    char* absolute = ::realpath(file.c_str(), nullptr);
    if (absolute == nullptr) fail("cannot find " + file);
    const std::string path(absolute);
    // realpath allocated this buffer with malloc, hence the copy into a string and the free.
    std::free(absolute);
    // The program stays after cat: tmux drops a pane's last output when its session ends.
    return "stty -opost -echo; : >'" + path + ".ready'; read x; cat '" + path +
           "'; exec sleep 100000";
}

// Waits until the program in the terminal has turned its echo off (it then makes FILE.ready), so
// that the line that lets it go is not echoed into the output the client counts.
void wait_ready(const std::string& file) {
    const std::string ready = file + ".ready";
    // One try per millisecond, so it gives up after roughly ten seconds. The ready file is removed
    // afterwards, or the next run would take it for its own and start too soon.
    for (int i = 0; ::access(ready.c_str(), F_OK) != 0; ++i) {
        if (i == 10000) fail("the program in the terminal did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::unlink(ready.c_str());
}

// Reads the clock before printing, so it must be called straight after the read loop and ahead of
// any teardown, which then stays out of the figure.
void report(const char* mode, std::size_t bytes, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s %zu %.6f\n", mode, bytes, seconds);
}

// Uses two connections: `client` creates the session, types into it and kills it, while `stream`
// carries only the subscription and its events.
int run_tarvic(const std::string& file) {
    const std::size_t size = file_size(file);
    auto client = td::DaemonClient::connect_to_endpoint();
    if (!client.ok()) fail("cannot reach the daemon: " + client.error().message());
    td::types::CreateSessionOptions options;
    options.session_id = "stream-bench";
    options.label = "bench";
    options.project_path = "/";
    options.project_id = "bench";
    options.shell = "/bin/sh";
    options.cols = 200;
    options.rows = 50;
    options.argv = std::vector<std::string>{"/bin/sh", "-c", program(file)};
    if (!client->create_session(options).ok()) fail("create_session failed");
    auto stream = td::transport::connect();
    if (!stream.ok()) fail("connect failed");
    const int fd = stream->get();
    (void)td::protocol::write_message(
        fd, td::protocol::Request{td::protocol::request::SubscribeSession{"stream-bench", ""}});
    td::protocol::FrameReader reader;
    // The subscription must be confirmed before the line end is sent, or early output could pass
    // before anyone listens and the loop would wait for bytes that never come.
    auto ok = reader.read_message<td::protocol::Response>(fd);
    if (!ok.ok() || !std::holds_alternative<td::protocol::response::SubscribeOk>(*ok)) {
        fail("subscribe failed");
    }
    wait_ready(file);
    const auto start = Clock::now();
    if (!client->write_session("stream-bench", {'\n'}).ok()) fail("write_session failed");
    std::size_t received = 0;
    std::size_t diffs = 0;
    std::size_t diff_bytes = 0;
    while (received < size) {
        auto answer = reader.read_message<td::protocol::Response>(fd);
        if (!answer.ok()) fail("the stream ended early");
        auto* event = std::get_if<td::protocol::response::SessionEvent>(&*answer);
        if (event == nullptr) continue;
        if (auto* data = std::get_if<td::types::session_event::Data>(&event->event)) {
            // Counts decoded bytes, since base64 makes four characters of three bytes and the
            // text's length would overshoot. A payload that does not decode adds nothing.
            received += tarvic::base64::decode(data->data).value_or("").size();
        } else if (auto* diff = std::get_if<td::types::session_event::GridDiff>(&event->event)) {
            ++diffs;
            // Grid diffs describe the screen rather than the file's bytes, so they are tallied
            // apart and never move the loop towards its end.
            diff_bytes += diff->diff.text.size();
        }
    }
    report("tarvic", received, start);
    // Goes to stderr so that stdout holds just the result line.
    std::fprintf(stderr, "gridDiff events: %zu (%.1f MB of JSON)\n", diffs, diff_bytes / 1e6);
    (void)client->kill_session("stream-bench", true);
    return 0;
}

// A tmux client in control mode on pipes.
struct Control {
    // `to` and `from` are this process's ends of the client's stdin and stdout; whoever receives
    // the struct closes them and reaps `pid`.
    pid_t pid = -1;
    int to = -1;
    int from = -1;
};

Control start_control(const std::string& socket) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addclose(&actions, in[1]);
    ::posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{"tmux", "-L", socket, "-C", "attach", "-t", "bench"};
    std::vector<char*> argv;
    // These pointers reach into the strings of `args`, which must stay unchanged until the spawn
    // is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Control control;
    const int spawned =
        ::posix_spawnp(&control.pid, "tmux", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail("cannot start tmux");
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed here, a read from `from` reports the end of the stream once
    // tmux exits instead of blocking for good.
    control.to = in[1];
    control.from = out[0];
    return control;
}

// The bytes of one %output line's data: tmux writes bytes below 0x20 and the backslash as
// three octal digits after a backslash.
std::size_t decoded_size(const char* at, const char* end) {
    std::size_t n = 0;
    while (at < end) {
        at += *at == '\\' ? 4 : 1;
        ++n;
    }
    return n;
}

int run_tmux_control(const std::string& socket, const std::string& file) {
    const std::size_t size = file_size(file);
    Control control = start_control(socket);
    wait_ready(file);
    const auto start = Clock::now();
    // Control mode takes one command per line: the final newline ends the command, and `Enter` is
    // the key that completes the program's `read x`.
    const std::string keys = "send-keys -t bench Enter\n";
    if (::write(control.to, keys.data(), keys.size()) < 0) fail("write to tmux");
    std::vector<char> buffer(1 << 16);
    // Holds the unfinished line between reads, as a read may stop anywhere within one.
    std::string pending;
    std::size_t received = 0;
    while (received < size) {
        const ssize_t n = ::read(control.from, buffer.data(), buffer.size());
        if (n <= 0) fail("tmux closed the control client");
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        std::size_t begin = 0;
        for (;;) {
            const std::size_t end = pending.find('\n', begin);
            if (end == std::string::npos) break;
            const std::string_view line(pending.data() + begin, end - begin);
            // Other notifications and command replies are passed over. In `%output %1 ab` the
            // prefix is 8 characters, the search from there finds the space at 10, and the data
            // from 11 counts as 2 bytes.
            if (line.starts_with("%output ")) {
                // "%output %PANE DATA"
                const std::size_t data = line.find(' ', 8);
                if (data != std::string_view::npos) {
                    received += decoded_size(line.data() + data + 1, line.data() + line.size());
                }
            }
            begin = end + 1;
        }
        // Drops the finished lines in one go, after the views into `pending` are no longer used;
        // erasing per line would shift the rest each time.
        pending.erase(0, begin);
    }
    report("tmux-control", received, start);
    ::close(control.to);
    ::close(control.from);
    ::kill(control.pid, SIGTERM);
    ::waitpid(control.pid, nullptr, 0);
    return 0;
}

// The command passes through a shell, so its quotes are shell syntax; zero means success.
int tmux(const std::string& socket, const std::string& command) {
    const std::string line = "tmux -L " + socket + " " + command;
    return std::system(line.c_str());
}

int run_pipe_pane(const std::string& socket, const std::string& file) {
    const std::size_t size = file_size(file);
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/stream-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) fail("mkdtemp");
    const std::string fifo = std::string(dir) + "/fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) fail("mkfifo");
    if (tmux(socket, "pipe-pane -t bench 'cat > " + fifo + "'") != 0) fail("pipe-pane");
    // Opening a FIFO for reading waits for a writer, so pipe-pane must have been asked to start
    // its `cat` first.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open fifo");
    wait_ready(file);
    const auto start = Clock::now();
    // The clock is already running, so starting this tmux process counts in the time.
    if (tmux(socket, "send-keys -t bench Enter") != 0) fail("send-keys");
    std::vector<char> buffer(1 << 16);
    std::size_t received = 0;
    while (received < size) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) fail("the pipe ended early");
        received += static_cast<std::size_t>(n);
    }
    report("pipe-pane", received, start);
    ::close(fd);
    ::unlink(fifo.c_str());
    ::rmdir(dir);
    return 0;
}

int run_raw(const std::string& file) {
    const std::size_t size = file_size(file);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("openpt");
    // ptsname returns a static buffer, hence the copy.
    const std::string slave = ::ptsname(master);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
    ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
    // The new session has no controlling terminal, so on Linux opening the slave as descriptor 0
    // makes it the shell's own.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string script = program(file);
    std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(),
                            nullptr};
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, "/bin/sh", &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) fail("spawn");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
    // A separate thread is needed because its writes block when the socket is full, until the loop
    // below drains it. It borrows `master` and `pair` by reference, so it is joined before they go
    // out of scope.
    std::thread copier([&] {
        char chunk[4096];
        for (;;) {
            // On Linux this read fails once no process holds the slave open, which is how the
            // copier ends after the child is killed.
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0) break;
            // A write may take only part: if 1000 of 4096 bytes go out, the next one sends 3096
            // from offset 1000.
            for (ssize_t at = 0; at < n;) {
                const ssize_t w = ::write(pair[0], chunk + at, static_cast<std::size_t>(n - at));
                if (w <= 0) return;
                at += w;
            }
        }
        ::shutdown(pair[0], SHUT_WR);
    });
    wait_ready(file);
    const auto start = Clock::now();
    if (::write(master, "\n", 1) != 1) fail("write");
    std::vector<char> buffer(1 << 16);
    std::size_t received = 0;
    while (received < size) {
        const ssize_t n = ::read(pair[1], buffer.data(), buffer.size());
        if (n <= 0) fail("the socket ended early");
        received += static_cast<std::size_t>(n);
    }
    report("raw", received, start);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(master);
    copier.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Mode and argument count are matched together, so a known mode with the wrong number of
    // arguments also ends at the usage message.
    if (args.size() == 2 && args[0] == "tarvic") return run_tarvic(args[1]);
    if (args.size() == 2 && args[0] == "raw") return run_raw(args[1]);
    if (args.size() == 3 && args[0] == "tmux-control") return run_tmux_control(args[1], args[2]);
    if (args.size() == 3 && args[0] == "pipe-pane") return run_pipe_pane(args[1], args[2]);
    fail("usage: stream_bench tarvic|raw FILE | tmux-control|pipe-pane SOCKET FILE");
}
