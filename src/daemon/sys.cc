// I/O failures with the platform's error texts.
#include "daemon/sys.h"

#include <cerrno>

#include "platform/error.h"

namespace tarvic::daemon::sys {

IoError IoError::from_errno(int code) { return IoError{code, platform::system_message(code)}; }

IoError IoError::last() { return from_errno(errno); }

}  // namespace tarvic::daemon::sys
