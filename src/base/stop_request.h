// A request to stop long work, made from another thread than the one doing it: an MCP client
// that cancels its call asks the git work under way for that call to end. The work looks at it
// where it reports progress; a request made before the work begins is heard at its first look.
#pragma once

#include <atomic>

namespace tarvic {

class StopRequest {
  public:
    StopRequest() = default;
    // A request made once `first` or `second` is made (either may be none), or itself.
    StopRequest(const StopRequest* first, const StopRequest* second)
        : m_first(first), m_second(second) {}
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    bool requested() const {
        return m_requested.load(std::memory_order_relaxed) ||
               (m_first != nullptr && m_first->requested()) ||
               (m_second != nullptr && m_second->requested());
    }
    void request() { m_requested.store(true, std::memory_order_relaxed); }

  private:
    std::atomic<bool> m_requested{false};
    const StopRequest* m_first = nullptr;
    const StopRequest* m_second = nullptr;
};

// The stop request of the work this thread does, set for the length of a scope.
class StopScope {
  public:
    explicit StopScope(const StopRequest& request);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

    // The innermost scope's request on this thread, or none.
    static const StopRequest* current();

  private:
    const StopRequest* m_outer;
};

}  // namespace tarvic
