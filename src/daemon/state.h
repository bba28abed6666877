// The state one daemon run shares between its accept loop and every connection: identity and
// start time, the stop signal and goodbye channel of a shutdown, the change broker, the client
// count and the table of request handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "daemon/broadcast.h"
#include "daemon/event_broker.h"
#include "platform/notifier.h"

namespace tarvic::daemon {

class RequestHandlers;
namespace sessions {
class SessionRegistry;
}

// The reasons a shutdown gives streaming clients in their Goodbye.
inline constexpr const char* REASON_SIGNAL = "daemon shutting down (received signal)";
inline constexpr const char* REASON_CLIENT = "daemon shutting down (requested by client)";

// Tells the accept loop to stop. The flag stays set, so a stop fired while the loop is busy is
// seen before its next wait.
class StopSignal {
  public:
    explicit StopSignal(platform::Notifier notifier) : m_notifier(std::move(notifier)) {}

    void fire() {
        m_stopped.store(true, std::memory_order_release);
        m_notifier.notify();
    }
    bool fired() const { return m_stopped.load(std::memory_order_acquire); }
    // Readable once fired.
    int fd() const { return m_notifier.fd(); }

  private:
    std::atomic<bool> m_stopped{false};
    platform::Notifier m_notifier;
};

struct DaemonState {
    DaemonState(std::string generation, std::shared_ptr<EventBroker> broker,
                platform::Notifier stop_notifier, platform::Notifier sessions_closing,
                std::shared_ptr<const RequestHandlers> handlers,
                std::chrono::milliseconds heartbeat_interval);

    // A random UUID of this run, reported by Status.
    const std::string generation;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // The goodbye channel: the reason of a shutdown, for every open stream (which subscribe when
    // they open; nothing is kept for later ones).
    Broadcast<std::string> shutdown_tx{1};
    const std::shared_ptr<EventBroker> broker;
    // The live sessions. The daemon's stop closes the registry: the sessions' threads end and
    // their children are left as the end of the daemon's process leaves them.
    const std::shared_ptr<sessions::SessionRegistry> sessions;
    StopSignal shutdown;
    // Connections being served.
    std::atomic<std::uint32_t> client_count{0};
    const std::shared_ptr<const RequestHandlers> handlers;
    // How often a change stream gets a Heartbeat, busy or not.
    const std::chrono::milliseconds heartbeat_interval;
};

}  // namespace tarvic::daemon
