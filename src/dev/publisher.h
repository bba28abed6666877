// Change notifications of the comment routes, sent to the daemon on threads of their own so that
// no answer waits for them. The server waits a bounded time for the ones still running when it
// stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace tarvic::dev {

class Publisher {
  public:
    void publish(std::string project_id, std::string entity_type, std::string action,
                 std::string entity_id, std::optional<std::string> artifact_id);
    // Waits until no publication runs or the timeout has passed.
    void drain(std::chrono::milliseconds timeout);

  private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_running = 0;
};

}  // namespace tarvic::dev
