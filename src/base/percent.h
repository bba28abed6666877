// Percent-encoding ("%2F") as URLs and OSC arguments carry it.
#pragma once

#include <string>
#include <string_view>

#include "base/ascii.h"

namespace tarvic {

// The bytes `text` stands for: each "%XX" (two hexadecimal digits) decoded, any other "%" kept as
// it is. The result may be any bytes; callers that need text make it valid UTF-8 themselves.
inline std::string percent_decoded_bytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high << 4 | low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

}  // namespace tarvic
