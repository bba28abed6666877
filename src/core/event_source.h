// Change notifications: the record that tells other clients something in a project changed, with
// its JSON form and its diagnostic text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "base/value.h"

namespace tarvic {

// The payload of a session notification; each member only when known.
struct SessionChangeData {
    std::optional<std::int32_t> exit_code;
    std::optional<std::vector<std::string>> subscriber_tags;
    std::optional<std::uint32_t> subscriber_count;
    friend bool operator==(const SessionChangeData&, const SessionChangeData&) = default;
};

// Empty (no session) unless the notification is about a session.
struct ChangeData {
    std::optional<SessionChangeData> session;
    friend bool operator==(const ChangeData&, const ChangeData&) = default;
};

// What changed: an artifact, comment, reply, action, pipeline or session of a project. The texts
// are free: nothing checks a vocabulary or an id format.
struct ChangeNotification {
    std::string project_id;
    std::string entity_type;
    std::string action;
    std::string entity_id;
    std::optional<std::string> artifact_id;
    ChangeData data;
    friend bool operator==(const ChangeNotification&, const ChangeNotification&) = default;
};

// Compact JSON: projectId, entityType, action, entityId, then artifactId when set and data only
// when it holds a session.
std::string to_json_text(const ChangeNotification& notification);

// The strict reader: the four texts required, artifactId and the session's members optional (null
// leaves them unset), data absent gives an empty payload but data null fails; unknown keys
// skipped, a key given twice fails.
rec::R<ChangeNotification> read_change_notification(const Value& value);

// For log lines: `ChangeNotification { project_id: "p", ..., data: ChangeData { session: None } }`.
std::string to_debug_string(const ChangeNotification& notification);

}  // namespace tarvic
