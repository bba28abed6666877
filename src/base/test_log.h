// For tests: records what reaches the logging facade while it is alive, each record as
// "LEVEL target message", and puts the facade back (no sink, Info) when it goes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace tarvic::testing {

class LogRecorder {
  public:
    explicit LogRecorder(log::Level level = log::Level::Trace) : m_sink(std::make_shared<Sink>()) {
        log::set_sink(m_sink);
        log::set_level(level);
    }
    ~LogRecorder() {
        log::set_sink(nullptr);
        log::set_level(log::Level::Info);
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<std::string> lines() const { return m_sink->lines(); }
    // The records so far, which are dropped.
    std::vector<std::string> take() { return m_sink->take(); }

  private:
    class Sink : public log::Sink {
      public:
        void write(log::Level level, std::string_view target, std::string_view message) override {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) +
                              " " + std::string(message));
        }
        std::vector<std::string> lines() {
            std::lock_guard lock(m_mutex);
            return m_lines;
        }
        std::vector<std::string> take() {
            std::lock_guard lock(m_mutex);
            return std::exchange(m_lines, {});
        }

      private:
        std::mutex m_mutex;
        std::vector<std::string> m_lines;
    };
    std::shared_ptr<Sink> m_sink;
};

}  // namespace tarvic::testing
