// An eventfd that wakes a thread waiting in poll(2): notify() from any thread makes it readable
// until the waiter clears it.
#pragma once

#include <system_error>

#include "base/result.h"
#include "platform/fd.h"

namespace tarvic::platform {

class Notifier {
  public:
    // Fails only when the process has no descriptor or memory left.
    static Result<Notifier, std::error_code> create();

    int fd() const { return m_fd.get(); }
    void notify() const;
    void clear() const;

  private:
    explicit Notifier(Fd fd) : m_fd(std::move(fd)) {}
    Fd m_fd;
};

}  // namespace tarvic::platform
