// The messages a client sends to the daemon, their JSON form, strict reader and the text that
// stands for a request in the daemon's log.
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
#include "term/input.h"

namespace tarvic::daemon::protocol {

namespace request {
struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
};
struct Status {
    friend bool operator==(const Status&, const Status&) = default;
};
struct Shutdown {
    friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
struct CreateSession {
    types::CreateSessionOptions options;
    friend bool operator==(const CreateSession&, const CreateSession&) = default;
};
struct ListSessions {
    // Only the sessions whose codeRoot is exactly this path; none lists all.
    std::optional<std::string> project_path;
    friend bool operator==(const ListSessions&, const ListSessions&) = default;
};
struct GetSessionInfo {
    std::string session_id;
    friend bool operator==(const GetSessionInfo&, const GetSessionInfo&) = default;
};
struct WriteSession {
    std::string session_id;
    // Written to the session's terminal as they are.
    std::vector<std::uint8_t> data;
    friend bool operator==(const WriteSession&, const WriteSession&) = default;
};
struct SendInput {
    std::string session_id;
    term::InputEvent event;
    friend bool operator==(const SendInput&, const SendInput&) = default;
};
struct ResizeSession {
    std::string session_id;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const ResizeSession&, const ResizeSession&) = default;
};
struct KillSession {
    std::string session_id;
    // Also drop the session from the daemon's list.
    bool remove = false;
    friend bool operator==(const KillSession&, const KillSession&) = default;
};
struct RenameSession {
    std::string session_id;
    std::string label;
    friend bool operator==(const RenameSession&, const RenameSession&) = default;
};
struct NotifySession {
    std::string session_id;
    std::string body;
    std::optional<std::string> title;
    friend bool operator==(const NotifySession&, const NotifySession&) = default;
};
struct SubscribeSession {
    std::string session_id;
    // Free text naming the subscriber ("cli" for the attach command); empty when not given.
    std::string subscriber_tag;
    friend bool operator==(const SubscribeSession&, const SubscribeSession&) = default;
};
struct UnsubscribeSession {
    std::string session_id;
    friend bool operator==(const UnsubscribeSession&, const UnsubscribeSession&) = default;
};
struct GetScrollbackRange {
    std::string session_id;
    std::uint64_t start = 0;
    std::uint32_t count = 0;
    friend bool operator==(const GetScrollbackRange&, const GetScrollbackRange&) = default;
};
struct GetGitCredential {
    std::string host;
    friend bool operator==(const GetGitCredential&, const GetGitCredential&) = default;
};
struct StoreGitCredential {
    std::string host;
    std::string token;
    friend bool operator==(const StoreGitCredential&, const StoreGitCredential&) = default;
};
struct DeleteGitCredential {
    std::string host;
    friend bool operator==(const DeleteGitCredential&, const DeleteGitCredential&) = default;
};
struct StartGitAuth {
    std::string provider;
    friend bool operator==(const StartGitAuth&, const StartGitAuth&) = default;
};
struct PollGitAuth {
    std::string provider;
    std::string device_code;
    friend bool operator==(const PollGitAuth&, const PollGitAuth&) = default;
};
struct PublishChange {
    ChangeNotification event;
    friend bool operator==(const PublishChange&, const PublishChange&) = default;
};
struct SubscribeChanges {
    // Only the changes of this project; none streams all.
    std::optional<std::string> project_id;
    friend bool operator==(const SubscribeChanges&, const SubscribeChanges&) = default;
};
struct UnsubscribeChanges {
    friend bool operator==(const UnsubscribeChanges&, const UnsubscribeChanges&) = default;
};
}  // namespace request

using Request =
    std::variant<request::Ping, request::Status, request::Shutdown, request::CreateSession,
                 request::ListSessions, request::GetSessionInfo, request::WriteSession,
                 request::SendInput, request::ResizeSession, request::KillSession,
                 request::RenameSession, request::NotifySession, request::SubscribeSession,
                 request::UnsubscribeSession, request::GetScrollbackRange,
                 request::GetGitCredential, request::StoreGitCredential,
                 request::DeleteGitCredential, request::StartGitAuth, request::PollGitAuth,
                 request::PublishChange, request::SubscribeChanges, request::UnsubscribeChanges>;

inline constexpr std::array<std::string_view, 23> REQUEST_NAMES{"Ping",
                                                                "Status",
                                                                "Shutdown",
                                                                "CreateSession",
                                                                "ListSessions",
                                                                "GetSessionInfo",
                                                                "WriteSession",
                                                                "SendInput",
                                                                "ResizeSession",
                                                                "KillSession",
                                                                "RenameSession",
                                                                "NotifySession",
                                                                "SubscribeSession",
                                                                "UnsubscribeSession",
                                                                "GetScrollbackRange",
                                                                "GetGitCredential",
                                                                "StoreGitCredential",
                                                                "DeleteGitCredential",
                                                                "StartGitAuth",
                                                                "PollGitAuth",
                                                                "PublishChange",
                                                                "SubscribeChanges",
                                                                "UnsubscribeChanges"};

// Compact JSON: "type" with the kind's name, then every field in declared order (absent optional
// texts as null).
std::string serialize(const Request& request);

// Reads one request from a frame's payload. The object's "type" may stand anywhere; unknown keys
// are skipped; a field given twice, a missing required field, a value of the wrong kind or out of
// range, anything but white space after the object, and nesting beyond 127 levels fail.
rec::R<Request> deserialize_request(std::string_view payload);

// deserialize_request through a value tree of the whole payload, the way it reads what its direct
// reader leaves; tests and the fuzz target hold the two to the same answers.
rec::R<Request> deserialize_request_by_tree(std::string_view payload);

// `KillSession { session_id: "s1", remove: true }`, or the name alone for a kind without fields.
// Secrets never show: a token reads `<redacted>`, input bytes and pasted text show their length,
// environment values are left out.
std::string debug_string(const Request& request);

}  // namespace tarvic::daemon::protocol
