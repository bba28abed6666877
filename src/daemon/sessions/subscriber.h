// How the session host tells others about sessions: lifecycle and subscriber changes to the
// change broker, notifications to a session's subscribers, and the handle of one subscription.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_source.h"
#include "daemon/event_broker.h"
#include "daemon/sessions/session.h"

namespace tarvic::daemon::sessions {

void publish_session_lifecycle(EventBroker& broker, std::string action, std::string session_id,
                               std::optional<std::string> artifact_id, std::string project_id,
                               std::optional<SessionChangeData> data = std::nullopt);

void publish_subscriber_changed(EventBroker& broker, std::string session_id, std::string project_id,
                                std::optional<std::string> artifact_id,
                                std::vector<std::string> tags);

// An action session is marked as needing input (needsInput event); then a notification event.
void dispatch_notification(SessionCore& session, std::optional<std::string> title,
                           std::string body);

// One open subscription: its tag stays in the session's list until the handle is dropped.
class SubscriberHandle {
  public:
    SubscriberHandle(std::shared_ptr<SessionCore> session, std::string tag, std::string project_id,
                     std::optional<std::string> artifact_id)
        : m_session(std::move(session)),
          m_tag(std::move(tag)),
          m_project_id(std::move(project_id)),
          m_artifact_id(std::move(artifact_id)) {}
    SubscriberHandle(SubscriberHandle&&) noexcept = default;
    SubscriberHandle& operator=(SubscriberHandle&&) = delete;
    SubscriberHandle(const SubscriberHandle&) = delete;
    ~SubscriberHandle();

  private:
    std::shared_ptr<SessionCore> m_session;
    std::string m_tag;
    std::string m_project_id;
    std::optional<std::string> m_artifact_id;
};

// What subscribing gives a stream: the replay, the handle, and the sink the session's events
// are written to (frames wait in it until the stream attaches it to its connection). The stream
// takes the sink out of the session when it ends.
struct Subscription {
    Subscription(ReplayView replay, SubscriberHandle handle, std::shared_ptr<SessionCore> session,
                 std::shared_ptr<SubscriberSink> sink)
        : replay(std::move(replay)),
          handle(std::move(handle)),
          session(std::move(session)),
          sink(std::move(sink)) {}
    Subscription(Subscription&&) noexcept = default;
    ~Subscription() { (void)end(); }

    // Takes the sink out of the session's channel and writes the frames waiting for it, so that
    // the connection holds whole frames only; false when the socket failed. Once only.
    bool end();

    ReplayView replay;
    SubscriberHandle handle;
    std::shared_ptr<SessionCore> session;
    std::shared_ptr<SubscriberSink> sink;
};

}  // namespace tarvic::daemon::sessions
