// The I/O failure the daemon's files, socket and client report: the errno of the failed call and
// the system's text for it. Descriptors, the notifier and the I/O loops are the platform layer's.
#pragma once

#include <string>
#include <system_error>

namespace tarvic::daemon::sys {

struct IoError {
    int code = 0;
    std::string text;

    // The system's text for `code` ("Connection refused").
    static IoError from_errno(int code);
    // The system's text for the current errno.
    static IoError last();
    static IoError from(std::error_code code) { return IoError{code.value(), code.message()}; }

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace tarvic::daemon::sys
