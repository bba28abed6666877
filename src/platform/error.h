// System error texts, and errno as an error code: the one place that turns an errno value into
// the text users see ("No such file or directory").
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tarvic::platform {

// The system's text for an errno value, as strerror gives it ("Permission denied"); safe from
// any thread.
std::string system_message(int code);

// An errno value as an error code (generic category, so it compares equal to std::errc); its
// message() is system_message(code).
std::error_code errno_code(int code);
// errno_code(errno).
std::error_code last_error();

// Why a path that is itself a symbolic link is not opened, in place of the system's text for
// ELOOP ("Too many levels of symbolic links"), which tells of a loop where there is one link.
inline constexpr std::string_view IS_A_SYMBOLIC_LINK = "it is a symbolic link";

// Failures of the I/O loops that no system call reports.
enum class IoErrc {
    WriteZero = 1,  // a write that took nothing although bytes were left ("write zero")
};

std::error_code make_error_code(IoErrc code);

}  // namespace tarvic::platform

template <>
struct std::is_error_code_enum<tarvic::platform::IoErrc> : std::true_type {};
