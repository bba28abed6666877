// Whether the program is built with AddressSanitizer: gcc says so with a macro, clang through
// __has_feature. Defines TARVIC_ADDRESS_SANITIZER when it is.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TARVIC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIC_ADDRESS_SANITIZER 1
#endif
#endif
