// Connecting to and listening on the daemon socket.
#include "daemon/transport.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/record.h"
#include "daemon/paths.h"
#include "platform/fd.h"

namespace tarvic::daemon::transport {

namespace {

namespace fs = std::filesystem;

// Both sides of the daemon socket share the helpers below: socket_address checks a path and turns
// it into an address, stream_socket makes a descriptor, and connect_fd serves clients and the
// stale-socket probe alike. bind_at clears the path first, binds under a tight umask, records the
// new file's device and inode, and then starts listening. That recorded identity is what the
// destructor compares before it unlinks, so the order of these steps matters. Failures travel up
// as sys::IoError values, mostly through TRY.
constexpr std::string_view TARGET = "tarvic_daemon::transport";

Result<sockaddr_un, sys::IoError> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& native = path.native();
    // The zeroed address needs one byte left for the terminating NUL, so a path that fills
    // sun_path exactly is refused too. An embedded NUL would end the name early and address a
    // different file.
    if (native.size() >= sizeof address.sun_path || native.find('\0') != std::string::npos) {
        return err(sys::IoError{EINVAL, "path must be shorter than SUN_LEN"});
    }
    std::memcpy(address.sun_path, native.data(), native.size());
    return address;
}

Result<platform::Fd, sys::IoError> stream_socket(int flags) {
    platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    if (!fd.valid()) return err(sys::IoError::last());
    return fd;
}

Result<void, sys::IoError> connect_fd(int fd, const sockaddr_un& address) {
    // A signal that interrupts the call only repeats it; other errors go to the caller, which
    // tells them apart by code.
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR) return err(sys::IoError::last());
    }
    return Ok{};
}

sys::IoError path_error(int code, std::string_view form, const fs::path& path) {
    return sys::IoError{code, fmt::format(fmt::runtime(form), rec::debug_quote(path.string()))};
}

// Clears the way for bind: nothing at the path, or a stale socket of ours that is removed.
Result<void, sys::IoError> claim_path(const fs::path& path, const sockaddr_un& address) {
    struct stat st {};
    // lstat judges a symbolic link itself and not its target, so a link to a socket fails the
    // S_ISSOCK test below.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Ok{};
        return err(sys::IoError::last());
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        return err(path_error(EEXIST, "daemon socket {} is not a socket of this user", path));
    }
    platform::Fd probe = TRY(stream_socket(0));
    auto connected = connect_fd(probe.get(), address);
    if (connected.ok()) {
        return err(path_error(EADDRINUSE, "daemon socket {} is in use by another process", path));
    }
    // ECONNREFUSED is the one answer taken as proof that nobody listens; after another error, such
    // as EACCES, the file stays.
    if (connected.error().code != ECONNREFUSED) return err(std::move(connected).error());
    // A file that vanished since the probe counts as cleared.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err(sys::IoError::last());
    log::info(TARGET, "Removed stale socket file: {}", rec::debug_quote(path.string()));
    return Ok{};
}

// bind(2) under a umask that leaves the new socket file to its owner alone.
int bind_private(int fd, const sockaddr_un& address) {
    // 0777 without the bits of 0177 leaves 0600. The mask belongs to the whole process, so it is
    // put back right after the bind.
    const mode_t previous = ::umask(0177);
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int saved = errno;
    ::umask(previous);
    errno = saved;
    return result;
}

}  // namespace

Endpoint Endpoint::default_for_daemon() { return Endpoint{paths::socket_path()}; }

Result<platform::Fd, sys::IoError> connect() {
    return connect_at(Endpoint::default_for_daemon().path);
}

Result<platform::Fd, sys::IoError> connect_at(const fs::path& path) {
    const sockaddr_un address = TRY(socket_address(path));
    platform::Fd fd = TRY(stream_socket(0));
    TRY(connect_fd(fd.get(), address));
    return fd;
}

Listener::Listener(platform::Fd fd, fs::path path, dev_t device, ino_t inode)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_device(device), m_inode(inode) {}

Listener::Listener(Listener&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_path(std::move(other.m_path)),
      m_device(other.m_device),
      m_inode(other.m_inode) {
    // An empty path tells the destructor that this object owns no file; a moved-from path is not
    // guaranteed to be empty by itself.
    other.m_path.clear();
}

Listener::~Listener() {
    if (m_path.empty()) return;
    struct stat st {};
    // Another process may have put its own file at the path since the bind; device and inode
    // together tell the two apart.
    if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) {
        ::unlink(m_path.c_str());
    }
}

Result<Listener, sys::IoError> Listener::bind() { return bind_at(paths::socket_path()); }

Result<Listener, sys::IoError> Listener::bind_at(const fs::path& path) {
    const sockaddr_un address = TRY(socket_address(path));
    TRY(claim_path(path, address));
    // Non-blocking, so that accept returns EAGAIN at once when no connection waits.
    platform::Fd fd = TRY(stream_socket(SOCK_NONBLOCK));
    if (bind_private(fd.get(), address) != 0) return err(sys::IoError::last());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return err(sys::IoError::last());
    // From here on the file is ours: the listener removes it however the bind ends.
    Listener listener(std::move(fd), path, st.st_dev, st.st_ino);
    if (::listen(listener.fd(), SOMAXCONN) != 0) return err(sys::IoError::last());
    if (::chmod(path.c_str(), 0600) != 0) return err(sys::IoError::last());
    return listener;
}

Result<platform::Fd, sys::IoError> Listener::accept() {
    for (;;) {
        // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so leaving
        // out SOCK_NONBLOCK makes it blocking.
        platform::Fd fd(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.valid()) return fd;
        if (errno != EINTR) return err(sys::IoError::last());
    }
}

}  // namespace tarvic::daemon::transport
