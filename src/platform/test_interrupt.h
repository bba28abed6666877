// For tests: signals that interrupt blocking calls, so that the calls fail with EINTR where a loop
// has to resume them.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarvic::testing {

// While alive, sends SIGUSR1 to each of `threads` every 100 microseconds (2,000 rounds at most).
// The signal's handler is installed without SA_RESTART and removed again afterwards.
class Interrupter {
  public:
    explicit Interrupter(std::vector<pthread_t> threads) {
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        EXPECT_EQ(::sigaction(SIGUSR1, &action, &m_previous), 0);
        m_sender = std::thread([this, threads = std::move(threads)] {
            for (int i = 0; i < 2000 && !m_stop.load(); ++i) {
                for (pthread_t thread : threads) ::pthread_kill(thread, SIGUSR1);
                ::usleep(100);
            }
        });
    }
    ~Interrupter() {
        m_stop.store(true);
        m_sender.join();
        // A signal sent last may still be pending for a thread the scheduler has not run since;
        // ignoring the signal discards it, so restoring the default action cannot kill the test.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGUSR1, &ignore, nullptr);
        ::sigaction(SIGUSR1, &m_previous, nullptr);
    }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

  private:
    struct sigaction m_previous = {};
    std::atomic<bool> m_stop{false};
    std::thread m_sender;
};

}  // namespace tarvic::testing
