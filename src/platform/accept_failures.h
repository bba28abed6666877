// How a server's accept loop meets a failed accept(2). At the limit of open files every accept
// fails until a connection ends, and the connection that waits is tried again after a pause (at
// once would only spin); the failures are logged, at most once a second.
#pragma once

#include <chrono>
#include <optional>

namespace tarvic::platform {

enum class AcceptFailure {
    // The connection went before it was taken, or none was waiting: nothing to tell.
    Transient,
    // Out of descriptors or memory: the connection waits, to be tried after ACCEPT_RETRY_PAUSE.
    Exhausted,
    Other,
};

// CODE: the errno value of the failed accept.
AcceptFailure accept_failure_kind(int code);

inline constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

// Whether a failure is logged now: the first, then at most one a second. One thread's own.
class AcceptFailureLog {
  public:
    bool due();

  private:
    std::optional<std::chrono::steady_clock::time_point> m_logged;
};

}  // namespace tarvic::platform
