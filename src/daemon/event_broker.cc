// Publishing a change to the open change streams.
#include "daemon/event_broker.h"

#include <fmt/format.h>

#include "base/log.h"
#include "daemon/response.h"

namespace tarvic::daemon {

namespace {

constexpr std::string_view TARGET = "tarvic_daemon::event_broker";

}  // namespace

std::string change_tag(const ChangeNotification& notification) {
    return fmt::format("{}:{}:{}", notification.entity_type, notification.action,
                       notification.entity_id);
}

// The tag is made first because the notification may be moved away below, while both log lines
// need it. Without receivers the JSON is not built at all.
std::size_t EventBroker::publish(ChangeNotification notification) {
    std::string tag = change_tag(notification);
    const std::size_t receivers = m_channel.receiver_count();
    std::size_t delivered = 0;
    if (receivers > 0) {
        auto change = std::make_shared<PublishedChange>();
        // Serializing copies the notification, so it has to come before the move on the next
        // statement.
        change->frame_payload =
            protocol::serialize(protocol::Response{protocol::response::ChangeEvent{notification}});
        change->notification = std::move(notification);
        change->tag = tag;
        delivered = m_channel.send(std::move(change));
    }
    // The count from send decides, not the earlier snapshot: if the only stream closes in between,
    // the line says DROPPED with receiver_count=1.
    if (delivered > 0) {
        log::debug(TARGET, "[evt broker] publish OK tag={} delivered={} receiver_count={}", tag,
                   delivered, receivers);
    } else {
        log::debug(
            TARGET,
            "[evt broker] publish DROPPED tag={} — no active subscribers (receiver_count={})", tag,
            receivers);
    }
    return delivered;
}

}  // namespace tarvic::daemon
