// A clock for tests: it shows the time the test sets.
#pragma once

#include "base/time.h"

namespace tarvic {

class TestClock : public Clock {
  public:
    explicit TestClock(TimePoint now) : m_now(now) {}
    TimePoint now() const override { return m_now; }
    void set(TimePoint now) { m_now = now; }

  private:
    TimePoint m_now;
};

}  // namespace tarvic
