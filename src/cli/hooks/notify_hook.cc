// The hook adapter: the agent's event in, "{}" out, a notification to the daemon.
#include "cli/hooks/notify_hook.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "base/unicode.h"
#include "daemon/client.h"

namespace tarvic::cli::hooks {

namespace {

// Answers an agent's hook event and passes at most one notification to the daemon.
// handle_notify_hook checks the input, replies, gets a title from notification_title and only then
// connects and sends. member reads the event's fields and gives nothing for a non-object, a
// missing key or a value that is not a string. Daemon problems are written to err and still end in
// success.
std::optional<std::string> member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string> notification_title(const std::string& input) {
    // With exceptions turned off, malformed JSON gives a discarded value; it is not an object, so
    // no title results.
    const nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
    const auto event = member(value, "hook_event_name");
    // These two events have fixed titles and ignore any message; other input needs a non-empty
    // message.
    if (event == "Stop") return "\u2705 Turn complete";
    if (event == "SubagentStop") return "\u2705 Subagent complete";
    auto message = member(value, "message");
    if (message && !message->empty()) return message;
    return std::nullopt;
}

Result<void, commands::CliError> handle_notify_hook(const std::string& input, std::ostream& out,
                                                    std::ostream& err,
                                                    const std::optional<std::string>& session_id) {
    if (!unicode::is_valid_utf8(input)) {
        return tarvic::err(commands::CliError::io("stream did not contain valid UTF-8"));
    }
    // Flushed before the daemon is contacted, so the agent's answer does not wait for the
    // connection.
    out << "{}\n" << std::flush;
    const auto title = notification_title(input);
    if (!title || !session_id || session_id->empty()) return Ok{};
    auto client = daemon::DaemonClient::connect_to_endpoint();
    if (!client.ok()) {
        err << "tarvic notify-hook: could not reach daemon (session " << *session_id
            << "): " << client.error().message() << "\n";
        return Ok{};
    }
    // The wire requires a body; the title carries the whole message.
    if (auto sent = client->notify_session(*session_id, *title, ""); !sent.ok()) {
        err << "tarvic notify-hook: daemon rejected NotifySession for " << *session_id << ": "
            << sent.error().message() << "\n";
    }
    return Ok{};
}

}  // namespace tarvic::cli::hooks
