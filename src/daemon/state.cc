// The shared state of a daemon run.
#include "daemon/state.h"

#include "daemon/sessions/registry.h"

namespace tarvic::daemon {

// Builds the state of one run. The registry is given `this->broker`, because the parameter of that
// name has already been moved from; this relies on `broker` being declared before `sessions` in
// the struct.
DaemonState::DaemonState(std::string generation, std::shared_ptr<EventBroker> broker,
                         platform::Notifier stop_notifier, platform::Notifier sessions_closing,
                         std::shared_ptr<const RequestHandlers> handlers,
                         std::chrono::milliseconds heartbeat_interval)
    : generation(std::move(generation)),
      broker(std::move(broker)),
      sessions(
          std::make_shared<sessions::SessionRegistry>(this->broker, std::move(sessions_closing))),
      shutdown(std::move(stop_notifier)),
      handlers(std::move(handlers)),
      heartbeat_interval(heartbeat_interval) {}

}  // namespace tarvic::daemon
