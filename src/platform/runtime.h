// Runtime: the asynchronous runtime of a process, an I/O context served by a pool of worker
// threads. Roles that wait on sockets, timers or signals run their tasks on it; a process builds
// it only when something needs it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace tarvic::platform {

class Runtime {
  public:
    // Starts `workers` threads (0: one per processor). Fails with the system's message when the
    // I/O context or a thread cannot be created.
    static Result<std::unique_ptr<Runtime>, std::string> build(std::size_t workers = 0);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io_context();
    // Runs `task` on a worker thread. An exception that escapes a task (or any handler run on
    // the context) is logged at error level, target "runtime", and the worker goes on.
    void spawn(std::function<void()> task);
    std::size_t worker_count() const;
    // Stops the I/O context and joins the workers; tasks not yet started are dropped.
    void shutdown();

  private:
    struct Impl;
    explicit Runtime(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Builds the runtime the first time it is asked for, so a process that never needs one starts no
// thread. Asked for by the thread that owns it.
class LazyRuntime {
  public:
    explicit LazyRuntime(std::size_t workers = 0) : m_workers(workers) {}

    // The runtime, built on the first call; Runtime::build's error when that fails.
    Result<Runtime*, std::string> get();
    // The runtime when it has been built, else nullptr.
    Runtime* built() const { return m_runtime.get(); }

  private:
    std::size_t m_workers;
    std::unique_ptr<Runtime> m_runtime;
};

}  // namespace tarvic::platform
