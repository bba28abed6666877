// The messages the daemon sends to its clients, their JSON form and strict reader, the status
// record a client makes of a Status answer, and the protocol version.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/record.h"
#include "core/event_source.h"
#include "daemon/types.h"

namespace tarvic::daemon::protocol {

// A client replaces a running daemon whose Status carries another number.
inline constexpr std::uint32_t PROTOCOL_VERSION = 4256227789;  // 0xFDB0E1CD

namespace response {
struct Pong {
    friend bool operator==(const Pong&, const Pong&) = default;
};
struct Status {
    std::uint64_t uptime_secs = 0;
    // Open client connections, the asking one included.
    std::uint32_t clients = 0;
    std::string version;
    std::uint32_t protocol_version = PROTOCOL_VERSION;
    // A random UUID made once per daemon run.
    std::string daemon_generation;
    friend bool operator==(const Status&, const Status&) = default;
};
struct Ok {
    friend bool operator==(const Ok&, const Ok&) = default;
};
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};
struct GitCredential {
    std::optional<std::string> token;
    friend bool operator==(const GitCredential&, const GitCredential&) = default;
};
struct GitAuthStarted {
    std::string user_code;
    std::string verification_uri;
    std::string device_code;
    std::uint64_t interval = 0;
    std::uint64_t expires_in = 0;
    friend bool operator==(const GitAuthStarted&, const GitAuthStarted&) = default;
};
struct GitAuthPoll {
    // "pending", "complete", "expired" or "error".
    std::string status;
    // Only with "error"; left out of the JSON when absent.
    std::optional<std::string> message;
    friend bool operator==(const GitAuthPoll&, const GitAuthPoll&) = default;
};
struct SessionCreated {
    types::SessionInfo info;
    friend bool operator==(const SessionCreated&, const SessionCreated&) = default;
};
struct Sessions {
    std::vector<types::SessionInfo> sessions;
    friend bool operator==(const Sessions&, const Sessions&) = default;
};
struct SessionInfo {
    // Absent when the daemon has no session with the asked id.
    std::optional<types::SessionInfo> info;
    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};
struct SubscribeOk {
    friend bool operator==(const SubscribeOk&, const SubscribeOk&) = default;
};
struct SessionEvent {
    types::SessionEvent event;
    friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};
struct ScrollbackRange {
    std::string session_id;
    std::uint64_t start = 0;
    types::RawJson range;
    friend bool operator==(const ScrollbackRange&, const ScrollbackRange&) = default;
};
struct ChangeEvent {
    ChangeNotification event;
    friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
};
struct Heartbeat {
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};
struct Goodbye {
    std::string reason;
    friend bool operator==(const Goodbye&, const Goodbye&) = default;
};
}  // namespace response

using Response =
    std::variant<response::Pong, response::Status, response::Ok, response::Error,
                 response::GitCredential, response::GitAuthStarted, response::GitAuthPoll,
                 response::SessionCreated, response::Sessions, response::SessionInfo,
                 response::SubscribeOk, response::SessionEvent, response::ScrollbackRange,
                 response::ChangeEvent, response::Heartbeat, response::Goodbye>;

inline constexpr std::array<std::string_view, 16> RESPONSE_NAMES{"Pong",
                                                                 "Status",
                                                                 "Ok",
                                                                 "Error",
                                                                 "GitCredential",
                                                                 "GitAuthStarted",
                                                                 "GitAuthPoll",
                                                                 "SessionCreated",
                                                                 "Sessions",
                                                                 "SessionInfo",
                                                                 "SubscribeOk",
                                                                 "SessionEvent",
                                                                 "ScrollbackRange",
                                                                 "ChangeEvent",
                                                                 "Heartbeat",
                                                                 "Goodbye"};

// What the client's status call reports of a Status answer.
struct DaemonStatus {
    std::uint64_t uptime_secs = 0;
    std::uint32_t clients = 0;
    std::string version;
    std::uint32_t protocol_version = 0;
    std::string daemon_generation;
    friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;
};

DaemonStatus to_daemon_status(const response::Status& status);

// Compact JSON: "type" with the variant's name, then its fields in declared order.
std::string serialize(const Response& response);

// Reads one response from a frame's payload, under the same rules as requests.
rec::R<Response> deserialize_response(std::string_view payload);

// deserialize_response through a value tree of the whole payload, the way it reads what its direct
// reader leaves; tests and the fuzz target hold the two to the same answers.
rec::R<Response> deserialize_response_by_tree(std::string_view payload);

}  // namespace tarvic::daemon::protocol
