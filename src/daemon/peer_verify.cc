// Peer credentials from SO_PEERCRED and the same-user rule.
#include "daemon/peer_verify.h"

#include <fmt/format.h>
#include <sys/socket.h>

namespace tarvic::daemon::peer_verify {

// Finds out who connected to a Unix socket and decides by user id whether to serve it. A failed
// lookup travels as an empty optional rather than as the zeroed struct, whose uid 0 would read as
// root. verify_peer turns that empty value into a rejection.
std::optional<PeerCredentials> peer_credentials(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return std::nullopt;
    }
    return PeerCredentials{static_cast<std::uint32_t>(credentials.pid), credentials.uid,
                           credentials.gid};
}

std::optional<std::string> verify_peer(const std::optional<PeerCredentials>& peer, uid_t own_uid) {
    if (!peer) return std::string("Could not read the peer's credentials — connection rejected");
    // Only the uid counts: a root peer is refused too, unless the daemon itself runs as root.
    if (peer->uid == own_uid) return std::nullopt;
    return fmt::format(
        "Process {} runs as user {}, not as the daemon's user {} — connection rejected", peer->pid,
        peer->uid, own_uid);
}

std::string peer_pid_text(const std::optional<PeerCredentials>& peer) {
    return peer ? std::to_string(peer->pid) : std::string("unknown");
}

}  // namespace tarvic::daemon::peer_verify
