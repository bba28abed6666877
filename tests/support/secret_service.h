// Whether a test runs inside tests/support/with_secret_service.sh, with a Secret Service of its
// own.
#pragma once

#include <cstdlib>

namespace tarvic::testing {

inline bool in_secret_service_session() {
    return std::getenv("TARVIC_TEST_SECRET_SERVICE") != nullptr;
}

}  // namespace tarvic::testing
