// Change notifications in JSON and in their diagnostic text form.
#include "core/event_source.h"

#include "base/json.h"
#include "base/json_text.h"

namespace tarvic {

namespace {

// Turns change notifications into compact JSON, reads them back from a parsed Value and renders
// them as text. Both JSON directions follow the nesting: a helper handles the session object,
// which sits inside data, which sits inside the notification. The readers hand the first failure
// up through TRY, so no partly filled record leaves them. The JSON keys are spelled once for
// writing and once for reading, and the two spellings have to stay equal.
std::string session_json(const SessionChangeData& session) {
    json::ObjectWriter writer;
    writer.integer("exitCode", session.exit_code);
    // An unset list leaves the key out, while a list that is set but empty is written as [].
    if (session.subscriber_tags) {
        std::string tags = "[";
        for (const std::string& tag : *session.subscriber_tags) {
            // The size is 1 only while the opening bracket stands alone, so the first tag gets no
            // comma. An empty tag still counts, because its quotes are appended.
            if (tags.size() > 1) tags += ',';
            json::append_quoted(tags, tag);
        }
        writer.raw("subscriberTags", tags + "]");
    }
    writer.unsigned_integer("subscriberCount", session.subscriber_count);
    return writer.finish();
}

rec::R<SessionChangeData> read_session(const Value& value) {
    rec::MapReader map = TRY(rec::MapReader::open(value, "struct SessionChangeData"));
    SessionChangeData session;
    session.exit_code = TRY(map.optional("exitCode", rec::read_i32));
    session.subscriber_tags = TRY(map.optional("subscriberTags", rec::read_strings));
    session.subscriber_count = TRY(map.optional("subscriberCount", rec::read_u32));
    return session;
}

rec::R<ChangeData> read_data(const Value& value) {
    rec::MapReader map = TRY(rec::MapReader::open(value, "struct ChangeData"));
    // A missing session and a null one both give a ChangeData without a session.
    return ChangeData{TRY(map.optional("session", read_session))};
}

template <class T, class Show>
std::string debug_optional(const std::optional<T>& value, Show show) {
    return value ? "Some(" + show(*value) + ")" : "None";
}

std::string debug_session(const SessionChangeData& session) {
    auto tags = [](const std::vector<std::string>& list) {
        std::string out = "[";
        for (const std::string& tag : list)
            out += (out.size() > 1 ? ", " : "") + rec::debug_quote(tag);
        return out + "]";
    };
    auto number = [](auto n) { return std::to_string(n); };
    return "SessionChangeData { exit_code: " + debug_optional(session.exit_code, number) +
           ", subscriber_tags: " + debug_optional(session.subscriber_tags, tags) +
           ", subscriber_count: " + debug_optional(session.subscriber_count, number) + " }";
}

}  // namespace

std::string to_json_text(const ChangeNotification& notification) {
    json::ObjectWriter writer;
    writer.text("projectId", notification.project_id)
        .text("entityType", notification.entity_type)
        .text("action", notification.action)
        .text("entityId", notification.entity_id)
        .text("artifactId", notification.artifact_id);
    // Asks whether a session is present, not whether it has content: a session with nothing set is
    // still written as "data":{"session":{}}, so that reading it gives back an equal record.
    if (notification.data.session) {
        json::ObjectWriter data;
        data.raw("session", session_json(*notification.data.session));
        writer.raw("data", data.finish());
    }
    return writer.finish();
}

rec::R<ChangeNotification> read_change_notification(const Value& value) {
    rec::MapReader map = TRY(rec::MapReader::open(value, "struct ChangeNotification"));
    ChangeNotification notification;
    // The order of these calls decides which missing field is reported first.
    notification.project_id = TRY(map.required("projectId", rec::read_string));
    notification.entity_type = TRY(map.required("entityType", rec::read_string));
    notification.action = TRY(map.required("action", rec::read_string));
    notification.entity_id = TRY(map.required("entityId", rec::read_string));
    notification.artifact_id = TRY(map.optional("artifactId", rec::read_string));
    // The default stands in only for an absent key. A null reaches read_data, which refuses it
    // because it is not a map.
    notification.data = TRY(map.with_default("data", read_data, ChangeData{}));
    return notification;
}

std::string to_debug_string(const ChangeNotification& n) {
    return "ChangeNotification { project_id: " + rec::debug_quote(n.project_id) +
           ", entity_type: " + rec::debug_quote(n.entity_type) +
           ", action: " + rec::debug_quote(n.action) +
           ", entity_id: " + rec::debug_quote(n.entity_id) +
           ", artifact_id: " + debug_optional(n.artifact_id, rec::debug_quote) +
           ", data: ChangeData { session: " + debug_optional(n.data.session, debug_session) +
           " } }";
}

}  // namespace tarvic
