// Session lookup and the list views.
#include "cli/sessions/lookup.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "core/age.h"

namespace tarvic::cli::sessions {

namespace {

// Finds the session a typed id or prefix stands for, and renders session lists as a text table or
// as JSON. Resolution asks the daemon for the exact id first and falls back to prefix matching
// over the full list. The table pads its columns by characters but cuts ids and labels by bytes,
// so the `_WIDTH` column constants and the `_BYTES` constants are in different units.
constexpr std::size_t ID_WIDTH = 16;
constexpr std::size_t LABEL_WIDTH = 24;
constexpr std::size_t STATUS_WIDTH = 10;
constexpr std::size_t PROJECT_WIDTH = 30;
constexpr std::size_t RULE_WIDTH = 90;
constexpr std::size_t ID_MAX_BYTES = 14;
constexpr std::size_t LABEL_MAX_BYTES = 22;
// Leaves room for the three dots: 19 + 3 = 22, the longest label shown uncut.
constexpr std::size_t LABEL_CUT_BYTES = 19;

CliError daemon_error(std::string text) { return CliError::daemon(std::move(text)); }

// The first `bytes` bytes of `text`, moved back to the start of a character.
std::string_view cut_at_boundary(std::string_view text, std::size_t bytes) {
    // This return also guarantees that `text[bytes]` exists for the loop below, which steps back
    // over UTF-8 continuation bytes (10xxxxxx).
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) utf8::next(text, pos);
    return count;
}

// `text` padded with blanks to `width` characters; a longer text is kept whole.
std::string pad(std::string_view text, std::size_t width) {
    std::string out(text);
    // Counts characters, not bytes, so that a label with accents still lines up: "é" takes two
    // bytes but one column.
    const std::size_t count = count_characters(text);
    if (count < width) out.append(width - count, ' ');
    return out;
}

// The age is the last column and stays unpadded. A project name over 30 characters is not cut and
// pushes the age to the right.
std::string row(std::string_view id, std::string_view label, std::string_view status,
                std::string_view project, std::string_view age) {
    return pad(id, ID_WIDTH) + " " + pad(label, LABEL_WIDTH) + " " + pad(status, STATUS_WIDTH) +
           " " + pad(project, PROJECT_WIDTH) + " " + std::string(age) + "\n";
}

std::string table_label(std::string_view label) {
    if (label.size() <= LABEL_MAX_BYTES) return std::string(label);
    return std::string(cut_at_boundary(label, LABEL_CUT_BYTES)) + "...";
}

}  // namespace

CliError connect_error(const daemon::ClientError& error) {
    return daemon_error("Failed to connect to daemon: " + error.message());
}

Result<DaemonClient, CliError> connect() {
    auto client = DaemonClient::connect();
    if (!client.ok()) return err(connect_error(client.error()));
    return std::move(client).value();
}

// An error from the exact lookup is not reported; the list request follows anyway, and its error
// is the one the caller sees.
Result<std::string, CliError> resolve_session_id(DaemonClient& client, std::string_view typed) {
    auto exact = client.get_session_info(std::string(typed));
    // An exact id wins here even when it is also the prefix of other ids, which
    // match_session_prefix alone would call ambiguous.
    if (exact.ok() && exact->has_value()) return std::string(typed);
    auto listed = client.list_sessions(std::nullopt);
    if (!listed.ok()) {
        return err(daemon_error("Failed to list sessions: " + listed.error().message()));
    }
    return match_session_prefix(*listed, typed);
}

Result<std::string, CliError> match_session_prefix(const std::vector<SessionInfo>& sessions,
                                                   std::string_view typed) {
    // The views point into the ids of `sessions`, so the result is copied into a string before it
    // is returned.
    std::vector<std::string_view> matches;
    for (const SessionInfo& session : sessions) {
        // Compares bytes, so case matters. An empty `typed` matches every session, and therefore
        // succeeds when there is exactly one.
        if (std::string_view(session.id).starts_with(typed)) matches.push_back(session.id);
    }
    if (matches.empty())
        return err(daemon_error("No session matching '" + std::string(typed) + "'"));
    if (matches.size() == 1) return std::string(matches.front());
    std::string ids;
    for (const std::string_view id : matches) {
        if (!ids.empty()) ids += ", ";
        ids += id;
    }
    std::string message = std::string("'").append(typed).append("' matches ");
    message.append(std::to_string(matches.size())).append(" sessions: ").append(ids);
    return err(daemon_error(message.append(". Be more specific.")));
}

std::string short_project(std::string_view path) {
    std::string_view last;
    for (std::size_t start = 0; start <= path.size();) {
        // At the last piece find gives npos, which is clamped to the size; `start` then becomes
        // size + 1 and ends the loop. "/a/b/" yields "", "a", "b" and "", and the empty pieces
        // leave `last` at "b".
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) last = path.substr(start, end - start);
        start = end + 1;
    }
    return std::string(last.empty() ? path : last);
}

std::string_view status_text(const SessionInfo& session) {
    // Any status other than Running reads as "Exited".
    return session.status == daemon::types::SessionStatus::Running ? "Running" : "Exited";
}

std::string session_table(const std::vector<SessionInfo>& sessions, const tarvic::Clock& clock) {
    std::string out = row("ID", "LABEL", "STATUS", "PROJECT", "AGE");
    out.append(RULE_WIDTH, '-');
    out += '\n';
    for (const SessionInfo& session : sessions) {
        // A long id is cut to 14 bytes without dots, unlike a label, so the shown id can still be
        // typed as a prefix.
        out += row(cut_at_boundary(session.id, ID_MAX_BYTES), table_label(session.label),
                   status_text(session), short_project(session.code_root),
                   time::format_age(session.created, clock));
    }
    return out + "\n" + std::to_string(sessions.size()) + " session(s) total\n";
}

Result<std::string, CliError> sessions_json(const std::vector<SessionInfo>& sessions) {
    try {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const SessionInfo& session : sessions) {
            // Each record is parsed back from its own JSON text; the ordered type keeps the keys
            // in the order they were written.
            list.push_back(nlohmann::ordered_json::parse(daemon::types::to_json(session)));
        }
        // Non-ASCII text is written as it is, and invalid UTF-8 becomes the replacement character
        // instead of throwing.
        return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const nlohmann::ordered_json::exception& error) {
        return err(daemon_error(error.what()));
    }
}

}  // namespace tarvic::cli::sessions
