// The dev server's accept loop: it takes each connection on the listening socket as it comes and
// hands it on, until stopped. At the limit of open files every accept fails until a connection
// ends; the waiting connection is then tried again after a pause, and each failure is told to
// the program, which logs them (platform/accept_failures.h).
#pragma once

#include <atomic>
#include <functional>

namespace tarvic::dev::transport {

class Listener {
  public:
    // FAILED: told the errno value of each failed accept but those of a connection that went
    // before it was taken.
    explicit Listener(std::function<void(int)> failed);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Takes the connections of the listening socket FD, each given to TAKE (which owns it, and is
    // close-on-exec), until stop(); returns false when it could not wait for them.
    bool run(int fd, const std::function<void(int)>& take);
    // Safe from any thread, also before run(): run() returns (at once, when it starts later).
    void stop();
    bool stopping() const { return m_stopping; }

  private:
    void accept_one(int fd, const std::function<void(int)>& take);

    const std::function<void(int)> m_failed;
    // Woken by stop(); -1 when it could not be made, and then run() fails.
    const int m_wake;
    std::atomic<bool> m_stopping{false};
};

}  // namespace tarvic::dev::transport
