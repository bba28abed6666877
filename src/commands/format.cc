// Field texts for people: labels, plain and rich values, options, users, durations.
#include "commands/format.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <variant>

#include "base/float_format.h"
#include "base/unicode.h"
#include "commands/icons.h"
#include "commands/style.h"
#include "core/artifact_document.h"
#include "core/provider.h"
#include "core/types/project/template.h"
#include "core/types/project/user.h"

namespace tarvic::commands::format {
namespace {

// An empty list gives an empty text and a single item comes out without a separator. Items are not
// quoted, so {"a, b"} and {"a", "b"} read the same; the result is for display, not for parsing
// back.
std::string join(const std::vector<std::string>& items) {
    return fmt::format("{}", fmt::join(items, ", "));
}

// Each item of a text or a list replaced by `show`, joined by ", "; other values plain.
template <class Show>
std::string map_items(const FieldValue& value, Show show) {
    if (value.is_text()) return show(value.as_text());
    // A number or boolean can be neither an option nor a user reference, so `show` is skipped: 3.0
    // in a field with options still prints as "3".
    if (!value.is_list()) return format_field_value(value);
    std::vector<std::string> shown;
    for (const std::string& item : value.as_list()) shown.push_back(show(item));
    return join(shown);
}

std::string format_number(double number) {
    // Whole numbers in the signed 64-bit range print as that integer; 2^63 and beyond would
    // saturate to a different integer, so they (and fractions) take their shortest decimal text.
    constexpr double LIMIT = 9223372036854775808.0;
    // The range is tested before the cast, because converting a double outside long long's range
    // is undefined behaviour. NaN fails the comparisons and each infinity fails one bound, so they
    // go on to format_plain_decimal. -0.0 passes, and the cast drops its sign.
    if (number >= -LIMIT && number < LIMIT && std::trunc(number) == number) {
        return std::to_string(static_cast<long long>(number));
    }
    return format_plain_decimal(number);
}

std::string option_text(const field_type::Text& text, const std::string& item) {
    // The stored value is compared, not the label, and the first match wins when a value is listed
    // twice. A value the schema does not list comes back unchanged, so it stays visible.
    for (const FieldOption& option : text.options) {
        if (option.value == item) return format_option(option);
    }
    return item;
}

std::string user_text(const ProjectProvider& store, const std::string& reference) {
    // Only the id part of the reference is looked up: "u1-R" finds user u1 and shows the name the
    // store holds, not the "R" written in the reference. When the store has no such user, the
    // whole reference is returned, so "u9-Gone" keeps its readable part.
    const std::string id = artifact::FieldValueMapper::parse_user_id(reference);
    if (const User* user = store.get_user(id)) return format_user(*user);
    return reference;
}

std::string relationship_text(const FieldValue& value) {
    if (value.is_text()) return value.as_text().empty() ? "(none)" : value.as_text();
    if (value.is_list()) return value.as_list().empty() ? "(none)" : join(value.as_list());
    return format_field_value(value);
}

// Reads digits from the left, so "ff" becomes 15 * 16 + 15 = 255. One character that is no
// hexadecimal digit voids the result, signs and blanks included. The length is not checked here:
// parse_color passes exactly two characters, which keeps the result within 0 to 255.
std::optional<int> hex_pair(std::string_view text) {
    int out = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        out = out * 16 + digit;
    }
    return out;
}

// The red, green and blue of "#rrggbb" (7 bytes, hexadecimal digits in either case).
std::optional<style::Rgb> parse_color(std::string_view color) {
    // The size is tested first, so front() is not reached on an empty text and the three substr
    // calls below stay inside it.
    if (color.size() != 7 || color.front() != '#') return std::nullopt;
    const auto red = hex_pair(color.substr(1, 2));
    const auto green = hex_pair(color.substr(3, 2));
    const auto blue = hex_pair(color.substr(5, 2));
    if (!red || !green || !blue) return std::nullopt;
    return style::Rgb{static_cast<std::uint8_t>(*red), static_cast<std::uint8_t>(*green),
                      static_cast<std::uint8_t>(*blue)};
}

// Takes the first character of each word. decode_next moves `pos` past one character while `start`
// keeps where it began, so the slice between them is that whole character, however many bytes it
// has. Runs of white space just set the flag again: "  ada  de  la lovelace " gives "ADLL". An
// empty or blank name gives an empty text, and format_user then prints "[]".
std::string initials(std::string_view name) {
    std::string out;
    bool at_word_start = true;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t start = pos;
        const char32_t c = unicode::decode_next(name, pos);
        if (unicode::is_white_space(c)) {
            at_word_start = true;
            continue;
        }
        if (at_word_start) out += unicode::to_upper(name.substr(start, pos - start));
        at_word_start = false;
    }
    return out;
}

}  // namespace

std::string field_label(std::string_view name, const TemplateSchema* schema) {
    if (schema != nullptr) {
        const auto it = schema->fields.find(name);
        if (it != schema->fields.end() && it->second.label) return *it->second.label;
    }
    return std::string(name);
}

std::string format_field_value(const FieldValue& value) {
    switch (value.kind()) {
        case FieldValue::Kind::Text:
            return value.as_text();
        case FieldValue::Kind::Number:
            return format_number(value.as_number());
        case FieldValue::Kind::Boolean:
            return value.as_boolean() ? "true" : "false";
        case FieldValue::Kind::List:
            return join(value.as_list());
    }
    // Reached only if kind() returns something other than the four enumerators. With no default
    // case, a compiler can warn here when a new kind is added.
    return {};
}

// The definition picks the presentation, but the value may be of another kind than the field
// declares, so the helpers test the value again and fall back to plain text.
std::string format_field_rich(const FieldValue& value, const FieldDefinition* definition,
                              const ProjectProvider* store) {
    if (definition == nullptr) return format_field_value(value);
    const auto& kind = definition->field_type.variant;
    if (const auto* text = std::get_if<field_type::Text>(&kind)) {
        if (text->options.empty()) return format_field_value(value);
        // The lambda refers to `text` by reference, which holds because map_items calls it before
        // returning and does not keep it.
        return map_items(value, [&](const std::string& item) { return option_text(*text, item); });
    }
    if (std::holds_alternative<field_type::Relationship>(kind)) return relationship_text(value);
    if (std::holds_alternative<field_type::User>(kind) && store != nullptr) {
        return map_items(value, [&](const std::string& item) { return user_text(*store, item); });
    }
    return format_field_value(value);
}

std::string format_option(const FieldOption& option) {
    const std::string& text = option.label ? *option.label : option.value;
    // Both levels are optional: display settings without an icon leave just the text, with no
    // leading blank.
    if (option.display && option.display->icon) {
        return std::string(icons::icon_for_name(*option.display->icon)) + " " + text;
    }
    return text;
}

std::string format_user(const User& user) {
    const std::string& name = user.metadata.name;
    const std::string marks = std::string("[").append(initials(name)).append("]");
    const auto& display = user.metadata.display;
    // A colour that does not parse is treated like a missing one, so a bad setting costs the
    // colour and not the name.
    const auto rgb = display && display->color ? parse_color(*display->color) : std::nullopt;
    if (!rgb) return marks + " " + name;
    // The reset stands before the blank and the name, so the colour covers the brackets and
    // initials alone. "#ff8000" gives the sequence 38;2;255;128;0.
    return "\x1b[38;2;" + std::to_string(rgb->red) + ";" + std::to_string(rgb->green) + ";" +
           std::to_string(rgb->blue) + "m" + marks + "\x1b[0m " + name;
}

std::string format_duration(std::uint64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
    }
    // % and / have equal precedence and run left to right, so this is (seconds % 3600) / 60. For
    // 93800: 26 hours, 200 seconds left, 3 minutes; the last 20 seconds are dropped, not rounded.
    // Hours are not turned into days.
    return std::to_string(seconds / 3600) + "h " + std::to_string(seconds % 3600 / 60) + "m";
}

}  // namespace tarvic::commands::format
