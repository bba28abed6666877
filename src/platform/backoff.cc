// The pauses, in microseconds, so that the first ones (a millisecond or a few) keep their spread.
#include "platform/backoff.h"

#include <algorithm>
#include <thread>

#include "base/random.h"

namespace tarvic::platform {

Backoff::Backoff(std::chrono::milliseconds bound, std::chrono::milliseconds longest)
    : m_deadline(std::chrono::steady_clock::now() + bound), m_longest(longest) {}

bool Backoff::pause() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_deadline) return false;
    ++m_pauses;
    const auto base = std::min<std::chrono::microseconds>(
        std::chrono::milliseconds(std::min<std::uint64_t>(m_pauses * m_pauses, 1'000'000)),
        m_longest);
    const auto spread = static_cast<std::int64_t>(750 + random_index(system_random(), 501));
    const std::chrono::microseconds drawn(base.count() * spread / 1000);
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(drawn, m_deadline - now));
    return true;
}

}  // namespace tarvic::platform
