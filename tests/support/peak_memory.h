// Test support: the peak memory a piece of work takes, measured in a fresh run of the test
// program itself (one of its tests, which does the work when the parent asks for it), so that
// nothing the test run did before counts, with AddressSanitizer told to keep nothing freed.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace tarvic::testing {

// The variable that tells a run of the test program that it is the child measuring.
inline constexpr const char* PEAK_CHILD = "TARVIC_PEAK_CHILD";

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); none where it cannot be read.
inline std::optional<std::size_t> status_bytes(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':') {
            continue;
        }
        const std::size_t digits = line.find_first_of("0123456789");
        std::size_t kib = 0;
        if (digits == std::string::npos ||
            std::from_chars(line.data() + digits, line.data() + line.size(), kib).ec !=
                std::errc()) {
            return std::nullopt;
        }
        return kib * 1024;
    }
    return std::nullopt;
}

// In the child: runs `work` and prints by how much the peak resident memory rose above what the
// process held before it ("peak=N"), or "peak=unknown" where the peak cannot be reset or read.
inline void print_peak_growth(const std::function<void()>& work) {
    std::optional<std::size_t> before;
    // Writing 5 resets the peak to what the process holds now.
    if (std::FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
        if (std::fputs("5", reset) >= 0 && std::fclose(reset) == 0) before = status_bytes("VmRSS");
    }
    work();
    const auto peak = status_bytes("VmHWM");
    if (!before || !peak) {
        std::printf("peak=unknown\n");
    } else {
        std::printf("peak=%zu\n", *peak > *before ? *peak - *before : 0);
    }
    std::fflush(stdout);
}

// Whether this run is a child asked to measure.
inline bool is_peak_child() { return std::getenv(PEAK_CHILD) != nullptr; }

// The peak growth the test `test` (a disabled test that calls print_peak_growth where
// is_peak_child) measured when run alone with `env` set; none where it could not be measured.
// Fails the calling test where the child failed.
inline std::optional<std::size_t> peak_growth_of(
    const std::string& test, std::vector<std::pair<std::string, std::string>> env) {
    platform::Command command;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    command.argv = {self.string(), "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"};
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Freed memory goes back at once rather than waiting in the quarantine.
    env.emplace_back("ASAN_OPTIONS",
                     std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0");
    env.emplace_back(PEAK_CHILD, "1");
    command.env = std::move(env);
    const auto output = platform::run_output(command);
    EXPECT_TRUE(output.ok() && output->status.success())
        << (output.ok() ? output->out + output->err : std::string("not started"));
    if (!output.ok()) return std::nullopt;
    const std::size_t at = output->out.find("peak=");
    std::size_t bytes = 0;
    if (at == std::string::npos ||
        std::from_chars(output->out.data() + at + 5, output->out.data() + output->out.size(), bytes)
                .ec != std::errc()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace tarvic::testing
