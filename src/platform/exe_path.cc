// Executable paths by readlink(2) on the /proc links.
#include "platform/exe_path.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarvic::platform {

namespace {

// Reads a /proc link to an executable into a path, for this process or another one. The buffer
// grows until the whole target fits, and then the kernel's mark for a removed file is cut off.
Result<std::filesystem::path, std::error_code> read_exe_link(const std::string& link) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return err(last_error());
        // A result that fills the buffer may have been cut short.
        if (static_cast<std::size_t>(n) < target.size()) {
            // readlink writes no terminating zero; its count alone gives the length.
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        // A count of 256 in 256 bytes leads to another read with 512.
        target.resize(target.size() * 2);
    }
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return std::filesystem::path(target);
}

}  // namespace

Result<std::filesystem::path, std::error_code> current_exe() {
    return read_exe_link("/proc/self/exe");
}

Result<std::filesystem::path, std::error_code> process_exe(pid_t pid) {
    // Refused before a /proc path is built from it.
    if (pid <= 0) return err(std::make_error_code(std::errc::no_such_process));
    return read_exe_link("/proc/" + std::to_string(pid) + "/exe");
}

}  // namespace tarvic::platform
