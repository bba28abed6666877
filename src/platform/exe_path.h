// The executable file of this process and of other processes, read from /proc.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

#include "base/result.h"

namespace tarvic::platform {

// The path of the running executable (/proc/self/exe).
Result<std::filesystem::path, std::error_code> current_exe();

// The path of the executable that process `pid` runs; a file replaced or removed since it was
// started is named by the path it had (without the kernel's " (deleted)" mark).
Result<std::filesystem::path, std::error_code> process_exe(pid_t pid);

}  // namespace tarvic::platform
