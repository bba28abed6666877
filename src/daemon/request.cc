// The request set's member tables, its writer, strict reader and diagnostic form.
#include "daemon/request.h"

#include <tuple>

#include "daemon/wire.h"
#include "daemon/wire_text.h"

namespace tarvic::daemon::wire {

// Turns a Request into JSON, back again, and into log text by giving the shared wire templates a
// fields table for each request kind and the list of kind names. A table fixes each member's key,
// its place in the output and any special rule, so the writer, reader and log form follow one
// list. Reading tries the text directly first and goes through a value tree when that gives no
// result. Input events keep their own functions in term, which the codec specialization plugs into
// the same templates.
template <>
struct Codec<term::InputEvent> {
    static void write(std::string& out, const term::InputEvent& v) { out += term::to_json(v); }
    static rec::R<term::InputEvent> read(const Value& v) { return term::read_input_event(v); }
    static std::string debug(const term::InputEvent& v) { return term::debug_string(v); }
};

}  // namespace tarvic::daemon::wire

namespace tarvic::daemon::protocol {

// The fields of each kind in wire order, found by the union reader and writer.
namespace request {
using wire::field;
using wire::Rule;

// The unnamed pointer only selects the overload by its type. Lookup through that type searches the
// namespace it is declared in, so the tables must stay in namespace request. An empty tuple leaves
// just the tag, as in {"type":"Ping"}.
constexpr auto fields(const Ping*) { return std::tuple{}; }
constexpr auto fields(const Status*) { return std::tuple{}; }
constexpr auto fields(const Shutdown*) { return std::tuple{}; }
constexpr auto fields(const CreateSession*) {
    return std::tuple{field("options", &CreateSession::options)};
}
constexpr auto fields(const ListSessions*) {
    return std::tuple{field("project_path", &ListSessions::project_path)};
}
constexpr auto fields(const GetSessionInfo*) {
    return std::tuple{field("session_id", &GetSessionInfo::session_id)};
}
constexpr auto fields(const WriteSession*) {
    return std::tuple{field("session_id", &WriteSession::session_id),
                      field("data", &WriteSession::data)};
}
constexpr auto fields(const SendInput*) {
    return std::tuple{field("session_id", &SendInput::session_id),
                      field("event", &SendInput::event)};
}
constexpr auto fields(const ResizeSession*) {
    return std::tuple{field("session_id", &ResizeSession::session_id),
                      field("cols", &ResizeSession::cols), field("rows", &ResizeSession::rows)};
}
constexpr auto fields(const KillSession*) {
    return std::tuple{field("session_id", &KillSession::session_id),
                      field("remove", &KillSession::remove)};
}
constexpr auto fields(const RenameSession*) {
    return std::tuple{field("session_id", &RenameSession::session_id),
                      field("label", &RenameSession::label)};
}
constexpr auto fields(const NotifySession*) {
    return std::tuple{field("session_id", &NotifySession::session_id),
                      field("body", &NotifySession::body), field("title", &NotifySession::title)};
}
// DefaultWhenMissing covers an absent key only: without subscriber_tag the text stays empty, while
// null is still refused as a wrong type. session_id has no such rule and stays required.
constexpr auto fields(const SubscribeSession*) {
    return std::tuple{
        field("session_id", &SubscribeSession::session_id),
        field("subscriber_tag", &SubscribeSession::subscriber_tag, Rule::DefaultWhenMissing)};
}
constexpr auto fields(const UnsubscribeSession*) {
    return std::tuple{field("session_id", &UnsubscribeSession::session_id)};
}
constexpr auto fields(const GetScrollbackRange*) {
    return std::tuple{field("session_id", &GetScrollbackRange::session_id),
                      field("start", &GetScrollbackRange::start),
                      field("count", &GetScrollbackRange::count)};
}
constexpr auto fields(const GetGitCredential*) {
    return std::tuple{field("host", &GetGitCredential::host)};
}
// Secret changes the log form alone, where the token reads <redacted>; serialize still writes it
// in full.
constexpr auto fields(const StoreGitCredential*) {
    return std::tuple{field("host", &StoreGitCredential::host),
                      field("token", &StoreGitCredential::token, Rule::Secret)};
}
constexpr auto fields(const DeleteGitCredential*) {
    return std::tuple{field("host", &DeleteGitCredential::host)};
}
constexpr auto fields(const StartGitAuth*) {
    return std::tuple{field("provider", &StartGitAuth::provider)};
}
constexpr auto fields(const PollGitAuth*) {
    return std::tuple{field("provider", &PollGitAuth::provider),
                      field("device_code", &PollGitAuth::device_code)};
}
constexpr auto fields(const PublishChange*) {
    return std::tuple{field("event", &PublishChange::event)};
}
constexpr auto fields(const SubscribeChanges*) {
    return std::tuple{field("project_id", &SubscribeChanges::project_id)};
}
constexpr auto fields(const UnsubscribeChanges*) { return std::tuple{}; }
}  // namespace request

// Names and variant alternatives pair up by position, so a new kind must take the same place in
// Request and in REQUEST_NAMES.
std::string serialize(const Request& request) { return wire::write_union(request, REQUEST_NAMES); }

rec::R<Request> deserialize_request(std::string_view payload) {
    // Read straight from the text; the value tree decides what the direct reader leaves to it.
    if (auto read = wire::text::read_message<Request>(payload, REQUEST_NAMES))
        return std::move(*read);
    // Starts over from the first byte of the payload, so nothing of the direct attempt carries
    // over.
    return deserialize_request_by_tree(payload);
}

// TRY returns a parse error at once, so malformed JSON is reported before the request's shape is
// looked at. The quoted phrase ends up in messages: the payload 42 gives "expected internally
// tagged enum Request".
rec::R<Request> deserialize_request_by_tree(std::string_view payload) {
    Value value = TRY(rec::parse_json(payload));
    return wire::read_union<Request>(value, "internally tagged enum Request", REQUEST_NAMES);
}

std::string debug_string(const Request& request) {
    return wire::debug_union(request, REQUEST_NAMES);
}

}  // namespace tarvic::daemon::protocol
