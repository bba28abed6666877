// Parsing field arguments: the split at "=", the typing of the value text.
#include "commands/fields.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>

#include "base/unicode.h"

namespace tarvic::commands::fields {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits at `pos`; whether there was at least one.
bool skip_digits(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos > start;
}

// Whether the unsigned text is a decimal number: digits with an optional fraction (at least one
// digit on either side of the point), then an optional exponent.
bool is_decimal(std::string_view text) {
    std::size_t pos = 0;
    bool digits = skip_digits(text, pos);
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        digits = skip_digits(text, pos) || digits;
    }
    if (!digits) return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (!skip_digits(text, pos)) return false;
    }
    return pos == text.size();
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    return true;
}

// The number the whole text denotes, read the way the standard decimal reading does: values past
// the range become infinite, values below it zero.
std::optional<double> parse_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_ascii_case(text, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (is_decimal(text)) {
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec == std::errc::result_out_of_range) {
            // from_chars leaves the value alone; strtod gives infinity past the range and zero
            // (or a subnormal) below it. The text is plain decimal, so no locale matters.
            value = std::strtod(std::string(text).c_str(), nullptr);
        }
    } else {
        return std::nullopt;
    }
    return negative ? -value : value;
}

FieldValue typed_value(const std::string& text) {
    const std::string lower = unicode::to_lower(text);
    if (lower == "true") return FieldValue(true);
    if (lower == "false") return FieldValue(false);
    if (auto number = parse_number(text)) return FieldValue(*number);
    return FieldValue(text);
}

}  // namespace

Result<FieldUpdate, CliError> parse_field_arg(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        return err(CliError::invalid_field("Expected key=value format, got '" + std::string(text) +
                                           "'. Use key=value."));
    }
    std::string name(unicode::trim(text.substr(0, eq)));
    if (name.empty()) return err(CliError::invalid_field("Field name cannot be empty."));
    std::string value_text(unicode::trim(text.substr(eq + 1)));
    FieldValue value = typed_value(value_text);
    return FieldUpdate{std::move(name), std::move(value_text), std::move(value)};
}

}  // namespace tarvic::commands::fields
