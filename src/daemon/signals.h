// SIGTERM and SIGINT for the daemon's accept loop: their handlers only write to a pipe, which the
// loop polls beside the listener, so the shutdown itself runs in ordinary code.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/fd.h"

namespace tarvic::daemon {

class SignalWatcher {
  public:
    // Installs the handlers, SIGTERM first; "failed to register SIGTERM" or "failed to register
    // SIGINT" when one cannot be installed. One watcher per process at a time.
    static Result<SignalWatcher, std::string> install();

    SignalWatcher(SignalWatcher&& other) noexcept;
    SignalWatcher& operator=(SignalWatcher&&) = delete;
    // Restores the default actions.
    ~SignalWatcher();

    // Readable once a signal arrived.
    int fd() const { return m_read.get(); }

  private:
    SignalWatcher(platform::Fd read, platform::Fd write)
        : m_read(std::move(read)), m_write(std::move(write)) {}

    platform::Fd m_read;
    platform::Fd m_write;
};

}  // namespace tarvic::daemon
