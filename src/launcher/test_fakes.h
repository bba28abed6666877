// Test support: recording stand-ins for the terminal applications' programs (osascript, ghostty,
// wezterm, ps), put in a directory that an Environment's PATH names. Each run of a fake writes
// its arguments to a file of its own; its body then decides what it prints and how it ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/io.h"
#include "tests/support/temp_dir.h"

namespace tarvic::launcher::testing {

class FakePrograms {
  public:
    FakePrograms() {
        m_env.set("PATH", (m_temp / "bin").string());
        m_env.set("HOME", (m_temp / "home").string());
        std::filesystem::create_directories(m_temp / "home");
        std::filesystem::create_directories(m_temp / "bin");
    }

    platform::MapEnvironment& env() { return m_env; }
    const std::filesystem::path& dir() const { return m_temp.path(); }

    // Writes the fake `name`: it records its arguments, then runs `body` (sh) with them.
    void add(const std::string& name, const std::string& body = "") {
        const std::string calls = (m_temp / "calls").string();
        const auto path = m_temp.write(
            "bin/" + name,
            "#!/bin/sh\nmkdir -p '" + calls + "'\ni=0\nwhile [ -e '" + calls + "/" + name +
                ".'$i ]; do i=$((i+1)); done\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                calls + "/tmp." + name + ".'$$\nmv '" + calls + "/tmp." + name + ".'$$ '" + calls +
                "/" + name + ".'$i\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }

    // The arguments of each recorded run of `name`, in order.
    std::vector<std::vector<std::string>> calls(const std::string& name) const {
        std::vector<std::vector<std::string>> runs;
        for (int i = 0;; ++i) {
            auto text = platform::read_file(m_temp / "calls" / (name + "." + std::to_string(i)));
            if (!text.ok()) return runs;
            std::vector<std::string> args;
            for (std::size_t start = 0, end; (end = text->find('\0', start)) != std::string::npos;
                 start = end + 1) {
                args.push_back(text->substr(start, end - start));
            }
            runs.push_back(std::move(args));
        }
    }

    // The runs of `name` once there are `count` of them: a program left running records its
    // arguments after the launcher has returned. Fails the test after ten seconds.
    std::vector<std::vector<std::string>> await_calls(const std::string& name, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (calls(name).size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto runs = calls(name);
        EXPECT_EQ(runs.size(), count) << name;
        return runs;
    }

  private:
    tarvic::testing::TempDir m_temp{"fakes"};
    platform::MapEnvironment m_env;
};

// What a run of `body` wrote to standard output and standard error.
struct Captured {
    std::string out;
    std::string err;
};
template <class Body>
Captured capture(Body&& body) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    body();
    Captured captured;
    captured.out = ::testing::internal::GetCapturedStdout();
    captured.err = ::testing::internal::GetCapturedStderr();
    return captured;
}

}  // namespace tarvic::launcher::testing
