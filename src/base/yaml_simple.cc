// The simple form: every line is "key: scalar", "key:" or, below a "key:", "  - scalar". Keys are
// names of letters, digits, '_' and '-'; a scalar is plain text that no YAML reader takes for
// anything but a plain scalar on one line: no indicator first, no ':' or '#', no control,
// white space only inside, and none of the characters YAML counts as line breaks or a byte
// order mark.
#include "base/yaml_simple.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace tarvic::yaml {
namespace {

constexpr std::size_t MAX_KEY = 64;
constexpr std::string_view ITEM = "  - ";

bool is_key_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_key(std::string_view key) {
    if (key.empty() || key.size() > MAX_KEY || key[0] == '-' || (key[0] >= '0' && key[0] <= '9')) {
        return false;
    }
    for (char c : key) {
        if (!is_key_character(c)) return false;
    }
    return true;
}

bool is_indicator(char c) {
    return std::string_view("-?:,[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos;
}

// Characters YAML reads as breaks or refuses, and the byte order mark.
bool is_special(char32_t cp) {
    return cp < 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE ||
           cp == 0xFFFF;
}

bool is_plain(std::string_view text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ' || is_indicator(text.front())) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::uint8_t c = bytes[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F || c == ':' || c == '#') return false;
            ++i;
            continue;
        }
        const int length = utf8::valid_length(bytes + i, text.size() - i);
        if (length == 0) return false;
        if (is_special(utf8::decode_complete(bytes + i, length))) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// A plain scalar as the libyaml reading builds it.
Value scalar(std::string_view text, Mark mark) {
    Value value = resolve_plain(text);
    value.mark = mark;
    value.source.assign(text);
    value.style = ScalarStyle::Plain;
    return value;
}

}  // namespace

std::optional<Value> parse_simple_mapping(std::string_view text, std::uint32_t first_line) {
    if (text.empty()) return std::nullopt;
    if (first_line == 0) first_line = 1;
    Value root = Value::map();
    root.mark = Mark{first_line, 1};
    Value::Map& map = root.as_map();
    // At most an entry a line: room made once for the few keys front matter has.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    map.reserve(std::min<std::size_t>(lines, 32));
    // A "key:" whose list has not begun yet.
    bool awaiting_items = false;
    std::uint32_t line_number = first_line;
    for (std::size_t pos = 0; pos < text.size(); ++line_number) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.starts_with(ITEM)) {
            if (map.empty()) return std::nullopt;
            Value& list = map.back().value;
            if (!awaiting_items && !list.is_seq()) return std::nullopt;
            const std::string_view item = line.substr(ITEM.size());
            if (!is_plain(item)) return std::nullopt;
            if (awaiting_items) {
                list = Value::seq();
                list.mark = Mark{line_number, 3};
                awaiting_items = false;
            }
            list.push(scalar(item, Mark{line_number, static_cast<std::uint32_t>(ITEM.size() + 1)}));
            continue;
        }
        if (awaiting_items) return std::nullopt;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_key(line.substr(0, colon))) return std::nullopt;
        const std::string_view key = line.substr(0, colon);
        const std::string_view rest = line.substr(colon + 1);
        if (rest.empty()) {
            map.push_back(MapEntry{scalar(key, Mark{line_number, 1}), Value()});
            awaiting_items = true;
            continue;
        }
        if (rest[0] != ' ' || !is_plain(rest.substr(1))) return std::nullopt;
        const auto column = static_cast<std::uint32_t>(colon + 3);
        map.push_back(MapEntry{scalar(key, Mark{line_number, 1}),
                               scalar(rest.substr(1), Mark{line_number, column})});
    }
    if (awaiting_items) return std::nullopt;
    return root;
}

}  // namespace tarvic::yaml
