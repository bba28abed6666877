// Detached publication threads with a running count.
#include "dev/publisher.h"

#include <thread>

#include "daemon/events.h"

namespace tarvic::dev {

// Runs each publication on a detached thread and counts the running ones under a mutex, since
// drain() has no thread to join.
void Publisher::publish(std::string project_id, std::string entity_type, std::string action,
                        std::string entity_id, std::optional<std::string> artifact_id) {
    {
        // Counted before the thread starts, so a drain() called after publish() cannot miss it.
        std::lock_guard lock(m_mutex);
        ++m_running;
    }
    std::thread([this, project_id = std::move(project_id), entity_type = std::move(entity_type),
                 action = std::move(action), entity_id = std::move(entity_id),
                 artifact_id = std::move(artifact_id)]() mutable {
        daemon::events::publish_change(std::move(project_id), std::move(entity_type),
                                       std::move(action), std::move(entity_id),
                                       std::move(artifact_id));
        std::lock_guard lock(m_mutex);
        // With two running, the first to end leaves 1 and wakes nobody; the second wakes drain().
        if (--m_running == 0) m_idle.notify_all();
    }).detach();
}

void Publisher::drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Returns at once when the count is already 0; a timeout does not stop the threads still
    // running.
    m_idle.wait_for(lock, timeout, [&] { return m_running == 0; });
}

}  // namespace tarvic::dev
