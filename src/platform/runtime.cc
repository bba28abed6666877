// The runtime on Boost.Asio: one io_context, kept running by a work guard, with its run loop on
// every worker thread.
#include "platform/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"

namespace tarvic::platform {

namespace {

constexpr std::string_view LOG_TARGET = "runtime";

// Runs the context until it is stopped. A handler that throws unwinds out of run(); the worker
// logs what escaped and runs the context again, so one failed task stops neither the other tasks
// nor the process.
void serve(boost::asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            log::error(LOG_TARGET, "A task failed: {}", e.what());
        } catch (...) {
            log::error(LOG_TARGET, "A task failed with an exception of unknown type");
        }
    }
}

}  // namespace

struct Runtime::Impl {
    boost::asio::io_context context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::vector<std::thread> workers;

    Impl() : guard(std::in_place, context.get_executor()) {}

    void stop() {
        guard.reset();
        context.stop();
        for (std::thread& worker : workers) {
            if (worker.joinable()) worker.join();
        }
        workers.clear();
    }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Runtime::~Runtime() { shutdown(); }

Result<std::unique_ptr<Runtime>, std::string> Runtime::build(std::size_t workers) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>();
        for (std::size_t i = 0; i < workers; ++i) {
            impl->workers.emplace_back([context = &impl->context] { serve(*context); });
        }
    } catch (const std::exception& e) {
        if (impl) impl->stop();
        return err(std::string(e.what()));
    }
    return std::unique_ptr<Runtime>(new Runtime(std::move(impl)));
}

boost::asio::io_context& Runtime::io_context() { return m_impl->context; }

void Runtime::spawn(std::function<void()> task) {
    boost::asio::post(m_impl->context, std::move(task));
}

std::size_t Runtime::worker_count() const { return m_impl->workers.size(); }

void Runtime::shutdown() {
    if (m_impl) m_impl->stop();
}

Result<Runtime*, std::string> LazyRuntime::get() {
    if (!m_runtime) m_runtime = TRY(Runtime::build(m_workers));
    return m_runtime.get();
}

}  // namespace tarvic::platform
