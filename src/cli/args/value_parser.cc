// Value parsers for text, paths and integers.
#include "cli/args/value_parser.h"

#include <filesystem>
#include <limits>
#include <string>

namespace tarvic::cli::args {
namespace {

// Parses an optionally signed decimal integer into its sign and magnitude, with the messages of
// a conventional integer parser.
struct Decimal {
    // Kept apart from the magnitude, so "-0" is negative with magnitude 0 and callers must test
    // both.
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// Accepts magnitudes over the full unsigned 64-bit range and leaves narrower limits to the
// callers. Without allow_minus a leading "-" stays in the digits and is reported as an invalid
// digit.
Result<Decimal, std::string> parse_decimal(std::string_view text, bool allow_minus) {
    if (text.empty()) return err(std::string(EMPTY_NUMBER));
    Decimal result;
    std::string_view digits = text;
    if (digits.front() == '+' || (allow_minus && digits.front() == '-')) {
        result.negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty()) return err(std::string(INVALID_DIGIT));
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Overflow is only noted here, so that a bad character later in the text still wins and is
    // reported as an invalid digit.
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return err(std::string(INVALID_DIGIT));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since the product itself could wrap. At magnitude
        // 1844674407370955161 the digit 5 still fits, while 6 lowers the limit to
        // 1844674407370955160 and overflows.
        if (result.magnitude > (max - digit) / 10) overflow = true;
        if (!overflow) result.magnitude = result.magnitude * 10 + digit;
    }
    if (overflow) {
        return err(std::string(result.negative ? NUMBER_TOO_SMALL : NUMBER_TOO_LARGE));
    }
    return result;
}

}  // namespace

// text() builds its parser through the two-argument constructor, so this delegation does not
// recurse.
ValueParser::ValueParser() : ValueParser(text()) {}

ValueParser::ValueParser(Fn fn, bool accepts_non_utf8)
    : m_fn(std::move(fn)), m_accepts_non_utf8(accepts_non_utf8) {}

ValueParser text() {
    return ValueParser(
        [](std::string_view value) -> Result<std::any, std::string> {
            return std::any(std::string(value));
        },
        false);
}

ValueParser path() {
    return ValueParser(
        [](std::string_view value) -> Result<std::any, std::string> {
            return std::any(std::filesystem::path(std::string(value)));
        },
        true);
}

ValueParser unsigned_integer() {
    return ValueParser(
        [](std::string_view value) -> Result<std::any, std::string> {
            Decimal number = TRY(parse_decimal(value, false));
            // Matters only where std::size_t is narrower than 64 bits.
            if (number.magnitude > std::numeric_limits<std::size_t>::max()) {
                return err(std::string(NUMBER_TOO_LARGE));
            }
            // The stored type is exactly std::size_t, and std::any_cast must name that same type
            // to read it back.
            return std::any(static_cast<std::size_t>(number.magnitude));
        },
        false);
}

ValueParser port() {
    return ValueParser(
        [](std::string_view value) -> Result<std::any, std::string> {
            // Read as a signed 64-bit number first, so that a number out of the port range is
            // named in the message.
            Decimal number = TRY(parse_decimal(value, true));
            constexpr auto i64_max =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            if (!number.negative && number.magnitude > i64_max) {
                return err(std::string(NUMBER_TOO_LARGE));
            }
            // The lowest signed 64-bit value has a magnitude one above i64_max, so
            // -9223372036854775808 passes here and gets the range message below.
            if (number.negative && number.magnitude > i64_max + 1) {
                return err(std::string(NUMBER_TOO_SMALL));
            }
            // "-0" skips this branch and is accepted as port 0. The message is built from the
            // parsed number, so "-0001" is reported as -1.
            if (number.negative && number.magnitude != 0) {
                return err(std::string("-")
                               .append(std::to_string(number.magnitude))
                               .append(" is not in 0..=65535"));
            }
            if (number.magnitude > 65535) {
                return err(std::to_string(number.magnitude) + " is not in 0..=65535");
            }
            // The range check above guarantees that the cast loses nothing.
            return std::any(static_cast<std::uint16_t>(number.magnitude));
        },
        false);
}

}  // namespace tarvic::cli::args
