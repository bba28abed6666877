// Runtime: the asynchronous runtime of a command process, an I/O context served by a pool of
// worker threads. Routes that wait on sockets, timers or signals run their tasks on it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace tarvic::cli {

class Runtime {
  public:
    // Starts `workers` threads (0: one per processor). Fails with the system's message when the
    // I/O context or a thread cannot be created.
    static Result<std::unique_ptr<Runtime>, std::string> build(std::size_t workers = 0);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io_context();
    // Runs `task` on a worker thread.
    void spawn(std::function<void()> task);
    std::size_t worker_count() const;
    // Stops the I/O context and joins the workers; tasks not yet started are dropped.
    void shutdown();

  private:
    struct Impl;
    explicit Runtime(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tarvic::cli
