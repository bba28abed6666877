// The daemon's hub for change notifications: whatever a client publishes and what the session
// host reports about sessions goes to every open change stream. Nothing is kept for streams that
// open later.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/event_source.h"
#include "daemon/broadcast.h"
#include "platform/notifier.h"

namespace tarvic::daemon {

// One published change as the streams receive it: the record, its tag for log lines, and the
// JSON text of the ChangeEvent answer that carries it, made once for all streams.
struct PublishedChange {
    ChangeNotification notification;
    std::string tag;  // "{entityType}:{action}:{entityId}"
    std::string frame_payload;
};

class EventBroker {
  public:
    // How many unread changes one stream may hold before it loses the oldest.
    static constexpr std::size_t CAPACITY = 512;

    using Receiver = Broadcast<std::shared_ptr<const PublishedChange>>::Receiver;

    EventBroker() : m_channel(CAPACITY) {}

    // Hands the change to every open stream and returns how many there are (0: dropped). Never
    // waits for a stream; safe from any thread.
    std::size_t publish(ChangeNotification notification);

    // A receiver of every change published from now on; `wake` is notified when changes arrive.
    Receiver subscribe(std::shared_ptr<const platform::Notifier> wake) {
        return m_channel.subscribe(std::move(wake));
    }

    // The open streams.
    std::size_t receiver_count() const { return m_channel.receiver_count(); }

  private:
    Broadcast<std::shared_ptr<const PublishedChange>> m_channel;
};

// "{entityType}:{action}:{entityId}", the name of a change in log lines.
std::string change_tag(const ChangeNotification& notification);

}  // namespace tarvic::daemon
