// The check of a connecting peer: the daemon serves only processes of its own user, as the
// kernel reports them for the socket (SO_PEERCRED), and turns away a peer it cannot identify.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvic::daemon::peer_verify {

// The peer of a connected Unix socket when its connect() ran.
struct PeerCredentials {
    std::uint32_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The kernel's record of the peer; none when it cannot be read.
std::optional<PeerCredentials> peer_credentials(int fd);

// None when the peer may be served; else the rejection's text. Unknown credentials are refused.
std::optional<std::string> verify_peer(const std::optional<PeerCredentials>& peer, uid_t own_uid);

// The peer's pid as the rejection log line shows it ("unknown" without credentials).
std::string peer_pid_text(const std::optional<PeerCredentials>& peer);

}  // namespace tarvic::daemon::peer_verify
