// Signal handlers that write one byte to a non-blocking pipe (the self-pipe pattern).
#include "daemon/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fd.h"

namespace tarvic::daemon {

namespace {

// Turns SIGTERM and SIGINT into bytes on a pipe. install() stores the pipe's write end here before
// it installs on_signal, so the handler finds it from the first signal on. The destructor goes the
// other way: default actions first, then -1, both before the members that hold the pipe are
// destroyed.
std::atomic<int> g_write_fd{-1};

extern "C" void on_signal(int) {
    // The write may change errno under the code the signal interrupted.
    const int saved = errno;
    const int fd = g_write_fd.load(std::memory_order_relaxed);
    const char byte = 1;
    if (fd >= 0) [[maybe_unused]]
        ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
}

bool install_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

Result<SignalWatcher, std::string> SignalWatcher::install() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return err(std::string("failed to register SIGTERM"));
    SignalWatcher watcher{platform::Fd(fds[0]), platform::Fd(fds[1])};
    g_write_fd.store(fds[1], std::memory_order_relaxed);
    // An early return destroys `watcher`, whose destructor resets both signals, installed or not.
    if (!install_handler(SIGTERM, on_signal)) return err(std::string("failed to register SIGTERM"));
    if (!install_handler(SIGINT, on_signal)) return err(std::string("failed to register SIGINT"));
    return watcher;
}

SignalWatcher::SignalWatcher(SignalWatcher&& other) noexcept
    : m_read(std::move(other.m_read)), m_write(std::move(other.m_write)) {}

SignalWatcher::~SignalWatcher() {
    // Returning from install() moves the watcher into the result; the emptied local must not undo
    // the installation.
    if (!m_write.valid()) return;
    install_handler(SIGTERM, SIG_DFL);
    install_handler(SIGINT, SIG_DFL);
    g_write_fd.store(-1, std::memory_order_relaxed);
}

}  // namespace tarvic::daemon
