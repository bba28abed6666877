// Session changes for the broker, notifications, and the release of a subscription.
#include "daemon/sessions/subscriber.h"

#include <algorithm>

namespace tarvic::daemon::sessions {

namespace ev = types::session_event;

// Sends session changes by two routes: change notifications to the broker and events broadcast on
// the session itself. A subscriber change is packed as session data and goes through the same
// publisher as lifecycle changes. Dropping a handle removes its tag and announces the tags left.
// Metadata and tags are touched under their own mutexes, which are released before anything is
// sent.
void publish_session_lifecycle(EventBroker& broker, std::string action, std::string session_id,
                               std::optional<std::string> artifact_id, std::string project_id,
                               std::optional<SessionChangeData> data) {
    ChangeNotification change;
    change.project_id = std::move(project_id);
    change.entity_type = "session";
    change.action = std::move(action);
    change.entity_id = std::move(session_id);
    change.artifact_id = std::move(artifact_id);
    change.data.session = std::move(data);
    broker.publish(std::move(change));
}

void publish_subscriber_changed(EventBroker& broker, std::string session_id, std::string project_id,
                                std::optional<std::string> artifact_id,
                                std::vector<std::string> tags) {
    SessionChangeData data;
    // Counted before the move below empties the vector.
    data.subscriber_count = static_cast<std::uint32_t>(tags.size());
    data.subscriber_tags = std::move(tags);
    publish_session_lifecycle(broker, "subscriber-changed", std::move(session_id),
                              std::move(artifact_id), std::move(project_id), std::move(data));
}

void dispatch_notification(SessionCore& session, std::optional<std::string> title,
                           std::string body) {
    bool action_session = false;
    {
        std::shared_lock lock(session.metadata_mutex);
        action_session = session.metadata.action_id.has_value();
    }
    if (action_session) {
        {
            // The shared lock cannot be upgraded, so it is released first and the mutex taken
            // again for writing.
            std::unique_lock lock(session.metadata_mutex);
            session.metadata.needs_input = true;
        }
        session.broadcast(ev::NeedsInput{session.id, true});
    }
    session.broadcast(ev::Notification{session.id, std::move(title), std::move(body)});
}

SubscriberHandle::~SubscriberHandle() {
    // A moved-from handle has a null session, so only the handle that finally owns the tag removes
    // it.
    if (!m_session || m_tag.empty()) return;
    std::vector<std::string> tags;
    {
        std::lock_guard lock(m_session->tags_mutex);
        auto& list = m_session->subscriber_tags;
        // Erases one entry only: with "a", "a", "b" listed, dropping one "a" handle leaves "a",
        // "b".
        if (auto it = std::find(list.begin(), list.end(), m_tag); it != list.end()) list.erase(it);
        tags = list;
    }
    publish_subscriber_changed(*m_session->broker, m_session->id, m_project_id, m_artifact_id,
                               std::move(tags));
}

bool Subscription::end() {
    // A null sink means already ended, so the destructor's call after an explicit one does nothing
    // and returns true.
    if (!sink) return true;
    const bool ok = sink->finish();
    sink.reset();
    return ok;
}

}  // namespace tarvic::daemon::sessions
