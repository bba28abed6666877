// Pausing between the tries of a lock that another process holds for a moment, as git does
// between its lock file's tries (lockfile.c): each pause longer than the one before, each drawn a
// little apart so that waiters that met do not meet again, and all of them bounded.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvic::platform {

class Backoff {
  public:
    // Pauses for at most `bound` in all, none longer than `longest`.
    Backoff(std::chrono::milliseconds bound, std::chrono::milliseconds longest);

    // Pauses before the next try: the n-th pause about n² ms (drawn between 75% and 125% of it),
    // cut to what is left of the bound. False, without pausing, once the bound is spent.
    bool pause();

  private:
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::milliseconds m_longest;
    std::uint64_t m_pauses = 0;
};

}  // namespace tarvic::platform
