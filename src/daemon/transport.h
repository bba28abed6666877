// The daemon's Unix-domain stream socket: the client's connect and the daemon's listener, which
// claims the socket path (refusing one where a daemon answers, clearing a stale one), keeps it to
// its owner, and removes it when dropped if it is still the one it bound.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "base/result.h"
#include "daemon/sys.h"
#include "platform/fd.h"

namespace tarvic::daemon::transport {

// The address of a daemon socket.
struct Endpoint {
    std::filesystem::path path;

    // The endpoint at paths::socket_path().
    static Endpoint default_for_daemon();
};

// A blocking, close-on-exec connection to the default endpoint; fails at once (no wait, no retry)
// when nothing listens there.
Result<platform::Fd, sys::IoError> connect();
Result<platform::Fd, sys::IoError> connect_at(const std::filesystem::path& path);

class Listener {
  public:
    // Binds at paths::socket_path().
    static Result<Listener, sys::IoError> bind();
    // Binds at `path`: a socket where a process answers is refused ("daemon socket {} is in use
    // by another process"); a socket of ours where nothing answers is stale and removed first;
    // anything else at the path (a regular file, a link, another user's socket) is refused and
    // left alone. The new socket file has mode 0600.
    static Result<Listener, sys::IoError> bind_at(const std::filesystem::path& path);

    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&&) = delete;
    // Removes the socket file when it is still the one this listener bound.
    ~Listener();

    // Stops listening: connections are refused from now on, while the socket file stays until
    // the listener is dropped.
    void close() { m_fd.reset(); }

    // The listening descriptor (non-blocking), for poll(2).
    int fd() const { return m_fd.get(); }
    const std::filesystem::path& path() const { return m_path; }

    // The next waiting connection as a blocking, close-on-exec descriptor; EAGAIN when none
    // waits.
    Result<platform::Fd, sys::IoError> accept();

  private:
    Listener(platform::Fd fd, std::filesystem::path path, dev_t device, ino_t inode);

    platform::Fd m_fd;
    std::filesystem::path m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

}  // namespace tarvic::daemon::transport
