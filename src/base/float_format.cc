// Float formatting on std::to_chars: its shortest round-trip digits, laid out by hand.
#include "base/float_format.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <string_view>

namespace tarvic {

namespace {

// The shortest round-trip digits of a finite value: value = 0.digits × 10^point (point counts
// from the left of the first digit), with the sign apart.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; "0" for zero
    int point = 0;       // position of the decimal point relative to the digits
};

Decimal decompose(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    assert(result.ec == std::errc{});
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

    Decimal decimal;
    if (text.front() == '-') {
        decimal.negative = true;
        text.remove_prefix(1);
    }
    // "d.ddde±XX" or "de±XX"
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') decimal.digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    decimal.point = exponent + 1;
    return decimal;
}

std::string non_finite(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-inf" : "inf";
}

// The digits with the decimal point placed, padding with zeros on either side as needed.
std::string place_point(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    const int count = static_cast<int>(d.digits.size());
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out += d.digits;
    } else if (d.point >= count) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.point - count), '0');
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(d.point));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(d.point));
    }
    return out;
}

}  // namespace

std::string format_plain_decimal(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    return place_point(decompose(value));
}

std::string format_float(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    const Decimal d = decompose(value);
    if (d.point > -5 && d.point <= 16) {
        std::string out = place_point(d);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    std::string out = d.negative ? "-" : "";
    out += d.digits.front();
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.point - 1);
    return out;
}

}  // namespace tarvic
