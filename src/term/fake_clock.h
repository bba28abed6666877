// A clock the tests move by hand, for synchronized output and trace times.
#pragma once

#include <chrono>

#include "base/time.h"

namespace tarvic::term {

class FakeClock final : public Clock {
  public:
    TimePoint now() const override { return m_now; }
    void advance(std::chrono::nanoseconds d) { m_now += d; }

  private:
    TimePoint m_now{std::chrono::seconds(1'700'000'000)};
};

}  // namespace tarvic::term
