// strerror_r texts and the category of the I/O loops' own failures.
#include "platform/error.h"

#include <cerrno>

namespace tarvic::platform {

namespace {

// Makes error codes from two sources: errno values go into the generic category, IoErrc values
// into the category defined here.
class IoCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "io"; }
    std::string message(int code) const override {
        switch (static_cast<IoErrc>(code)) {
            case IoErrc::WriteZero:
                return "write zero";
        }
        // Reached by a number outside the enum, such as 7.
        return "unknown I/O failure";
    }
};

}  // namespace

std::string system_message(int code) { return errno_code(code).message(); }

std::error_code errno_code(int code) { return std::error_code(code, std::generic_category()); }

std::error_code last_error() { return errno_code(errno); }

std::error_code make_error_code(IoErrc code) {
    // Error codes point to their category and compare it by address, so one lasting object serves
    // them.
    static const IoCategory category;
    return std::error_code(static_cast<int>(code), category);
}

}  // namespace tarvic::platform
