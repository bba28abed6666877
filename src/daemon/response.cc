// The response set's member tables, its writer and strict reader.
#include "daemon/response.h"

#include <tuple>

#include "daemon/wire.h"
#include "daemon/wire_text.h"

namespace tarvic::daemon::protocol {

// The fields of each variant in wire order, found by the union reader and writer.
namespace response {
using wire::field;
using wire::Rule;

// The overloads are told apart by their pointer type alone; the parameter has no name, so the
// pointer is never read. An empty tuple leaves just the tag in the JSON, as in {"type":"Pong"}.
constexpr auto fields(const Pong*) { return std::tuple{}; }
// Table order is wire order and also the order in which absent fields are reported:
// {"type":"Status","clients":1} is refused for `uptime_secs`, the first one missing. Input itself
// may carry the members in any order.
constexpr auto fields(const Status*) {
    return std::tuple{field("uptime_secs", &Status::uptime_secs),
                      field("clients", &Status::clients), field("version", &Status::version),
                      field("protocol_version", &Status::protocol_version),
                      field("daemon_generation", &Status::daemon_generation)};
}
constexpr auto fields(const Ok*) { return std::tuple{}; }
constexpr auto fields(const Error*) { return std::tuple{field("message", &Error::message)}; }
// The token has no omit rule, so an absent one is written as null. The reader takes null and a
// missing key alike as absent.
constexpr auto fields(const GitCredential*) {
    return std::tuple{field("token", &GitCredential::token)};
}
constexpr auto fields(const GitAuthStarted*) {
    using G = GitAuthStarted;
    return std::tuple{field("user_code", &G::user_code),
                      field("verification_uri", &G::verification_uri),
                      field("device_code", &G::device_code), field("interval", &G::interval),
                      field("expires_in", &G::expires_in)};
}
// A poll without a message is written with no `message` key at all, unlike the null that
// GitCredential writes for its token.
constexpr auto fields(const GitAuthPoll*) {
    return std::tuple{field("status", &GitAuthPoll::status),
                      field("message", &GitAuthPoll::message, Rule::OmitWhenAbsent)};
}
constexpr auto fields(const SessionCreated*) {
    return std::tuple{field("info", &SessionCreated::info)};
}
constexpr auto fields(const Sessions*) {
    return std::tuple{field("sessions", &Sessions::sessions)};
}
constexpr auto fields(const SessionInfo*) { return std::tuple{field("info", &SessionInfo::info)}; }
constexpr auto fields(const SubscribeOk*) { return std::tuple{}; }
constexpr auto fields(const SessionEvent*) {
    return std::tuple{field("event", &SessionEvent::event)};
}
// The range is required but may be of any JSON kind; even null is kept as a value, while a missing
// key is refused.
constexpr auto fields(const ScrollbackRange*) {
    return std::tuple{field("session_id", &ScrollbackRange::session_id),
                      field("start", &ScrollbackRange::start),
                      field("range", &ScrollbackRange::range)};
}
constexpr auto fields(const ChangeEvent*) {
    return std::tuple{field("event", &ChangeEvent::event)};
}
constexpr auto fields(const Heartbeat*) { return std::tuple{}; }
constexpr auto fields(const Goodbye*) { return std::tuple{field("reason", &Goodbye::reason)}; }
}  // namespace response

// The members are matched by position, not by name. Both structs must keep the same order:
// swapping the two 32-bit members in one of them would still compile and exchange clients with
// protocol_version.
DaemonStatus to_daemon_status(const response::Status& status) {
    return DaemonStatus{status.uptime_secs, status.clients, status.version, status.protocol_version,
                        status.daemon_generation};
}

std::string serialize(const Response& response) {
    return wire::write_union(response, RESPONSE_NAMES);
}

rec::R<Response> deserialize_response(std::string_view payload) {
    // Read straight from the text; the value tree decides what the direct reader leaves to it.
    if (auto read = wire::text::read_message<Response>(payload, RESPONSE_NAMES))
        return std::move(*read);
    // The payload is parsed again from its first byte, so nothing of the direct reader's attempt
    // carries over.
    return deserialize_response_by_tree(payload);
}

rec::R<Response> deserialize_response_by_tree(std::string_view payload) {
    // Text that is not well-formed JSON returns here with the parser's error, before any variant
    // is looked up.
    Value value = TRY(rec::parse_json(payload));
    return wire::read_union<Response>(value, "internally tagged enum Response", RESPONSE_NAMES);
}

}  // namespace tarvic::daemon::protocol
