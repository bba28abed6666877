// The kinds of accept failure and the once-a-second rule of their log.
#include "platform/accept_failures.h"

#include <cerrno>

namespace tarvic::platform {

// Sorts the errno of a failed accept into a kind, and limits how often such failures are logged by
// a steady clock.
AcceptFailure accept_failure_kind(int code) {
    switch (code) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case ECONNABORTED:
        case EINTR:
            return AcceptFailure::Transient;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptFailure::Exhausted;
        default:
            return AcceptFailure::Other;
    }
}

bool AcceptFailureLog::due() {
    const auto now = std::chrono::steady_clock::now();
    if (m_logged && now - *m_logged < std::chrono::seconds(1)) return false;
    // Only a true answer moves the stamp: refused calls at 0.5 s and 0.9 s do not delay the one at
    // 1.0 s.
    m_logged = now;
    return true;
}

}  // namespace tarvic::platform
