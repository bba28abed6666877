// The accept loop: a poll on the listening socket and the stop's wake-up.
#include "dev/module/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/accept_failures.h"

namespace tarvic::dev::transport {

// Waits in one poll on the listening socket and an eventfd, so stop() can end a wait that has no
// timeout. run() loops, accept_one() takes at most one connection a round and sorts the failures.
// The listening socket is still open, and non-blocking, when run() returns.
Listener::Listener(std::function<void(int)> failed)
    : m_failed(std::move(failed)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Listener::~Listener() {
    if (m_wake >= 0) ::close(m_wake);
}

bool Listener::run(int fd, const std::function<void(int)>& take) {
    if (m_wake < 0) return false;
    // Accepts never wait: a connection that went between the poll and the accept is no reason to.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (!m_stopping) {
        pollfd entries[] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Errors count as well as POLLIN, so that accept4 can report them.
        if (entries[0].revents != 0 && !m_stopping) accept_one(fd, take);
    }
    return true;
}

void Listener::accept_one(int fd, const std::function<void(int)>& take) {
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
        take(connection);
        return;
    }
    const int error = errno;
    const platform::AcceptFailure kind = platform::accept_failure_kind(error);
    if (kind == platform::AcceptFailure::Transient) return;
    m_failed(error);
    if (kind == platform::AcceptFailure::Exhausted) {
        // The untaken connection keeps the listening socket readable, so polling that again at
        // once would spin; stop() still cuts this pause short.
        pollfd wake{m_wake, POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(platform::ACCEPT_RETRY_PAUSE.count()));
    }
}

void Listener::stop() {
    // Set before the write, so a loop woken by it sees the flag; the eventfd is never read and
    // stays readable.
    m_stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

}  // namespace tarvic::dev::transport
