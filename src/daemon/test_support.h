// Fixtures of the daemon's tests: a private home with its own per-user directories, a log that
// records what the daemon says, and a connection that reads with a time limit.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "daemon/client.h"
#include "daemon/protocol.h"
#include "daemon/server.h"
#include "daemon/transport.h"
#include "platform/fd.h"

namespace tarvic::daemon::test {

// A temporary directory holding HOME and the XDG directories, which this process's environment
// names until the end of the test; removed with everything in it.
class TestHome {
  public:
    TestHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvic-daemon-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        m_root = pattern;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::filesystem::path dir = m_root / name;
            std::filesystem::create_directories(dir);
            ::setenv(name, dir.c_str(), 1);
        }
    }
    ~TestHome() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }

  private:
    std::filesystem::path m_root;
};

// A log sink that keeps "LEVEL target: message" lines, installed for the life of the object.
class CapturedLog final : public log::Sink {
  public:
    static std::shared_ptr<CapturedLog> install(log::Level level = log::Level::Debug) {
        auto sink = std::make_shared<CapturedLog>();
        log::set_level(level);
        log::set_sink(sink);
        return sink;
    }
    static void uninstall() {
        log::set_sink(nullptr);
        log::set_level(log::Level::Info);
    }

    void write(log::Level level, std::string_view target, std::string_view message) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + ": " +
                          std::string(message));
        m_changed.notify_all();
    }

    // Lines holding `text`.
    std::size_t count(std::string_view text) const {
        std::lock_guard lock(m_mutex);
        return count_locked(text);
    }

    // Waits (at most 10 s) until `n` lines hold `text`; false on time-out.
    bool wait_for(std::string_view text, std::size_t n = 1) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return count_locked(text) >= n; });
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

  private:
    std::size_t count_locked(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& line : m_lines) n += line.find(text) != std::string::npos;
        return n;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// A raw connection to the daemon's socket whose reads give up after 10 s, so that a missing
// answer fails the test instead of hanging it.
class Peer {
  public:
    Peer() {
        auto fd = transport::connect();
        if (!fd.ok()) {
            ADD_FAILURE() << "connect: " << fd.error().text;
            return;
        }
        m_fd = std::move(*fd);
        const timeval limit{10, 0};
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    int fd() const { return m_fd.get(); }
    void send(const protocol::Request& request) const {
        EXPECT_TRUE(protocol::write_message(m_fd.get(), request).ok());
    }
    protocol::ProtocolResult<protocol::Response> read() const {
        return protocol::read_message<protocol::Response>(m_fd.get());
    }
    void close() { m_fd.reset(); }

  private:
    platform::Fd m_fd;
};

// The daemon itself, run on a thread of the test with the test's log and without signal
// handling; a test that has not stopped it by the end asks it to shut down.
class RunningDaemon {
  public:
    explicit RunningDaemon(server::Options options = {}) {
        options.setup_logging = false;
        options.handle_signals = false;
        auto started = m_listening.get_future();
        options.on_listening = [this, then = options.on_listening](DaemonState& state) {
            m_listening.set_value(&state);
            if (then) then(state);
        };
        m_thread = std::thread([this, options] {
            m_result = server::run(options);
            m_done.set_value();
        });
        if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the daemon did not start";
            return;
        }
        m_state = started.get();
    }

    ~RunningDaemon() {
        if (m_state != nullptr && !stopped()) {
            if (auto client = DaemonClient::connect_to_endpoint(); client.ok()) {
                (void)client->shutdown();
            }
        }
        if (m_thread.joinable()) m_thread.join();
    }

    DaemonState& state() const { return *m_state; }

    // Waits (at most 10 s) for the run to end; its outcome, or none on time-out.
    std::optional<Result<void, std::string>> wait_for_end() {
        if (m_ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            return std::nullopt;
        }
        return m_result;
    }

  private:
    bool stopped() const {
        return m_ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    std::promise<DaemonState*> m_listening;
    std::thread m_thread;
    DaemonState* m_state = nullptr;
    Result<void, std::string> m_result = Ok{};
    std::promise<void> m_done;
    std::shared_future<void> m_ended = m_done.get_future().share();
};

}  // namespace tarvic::daemon::test
