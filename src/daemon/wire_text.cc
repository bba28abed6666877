// The direct reader's checker of JSON text, its member lists and the member codecs that are not
// templates.
#include "daemon/wire_text.h"

#include <array>
#include <cstring>

#include "base/ascii.h"
#include "base/float_format.h"
#include "base/utf8.h"

namespace tarvic::daemon::wire::text {

namespace {

// What a byte inside a string asks of the checker.
enum class InString : std::uint8_t { Plain, Quote, Backslash, Control, NonAscii };

constexpr auto IN_STRING = [] {
    std::array<InString, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = InString::Control;
    for (int c = 0x80; c < 0x100; ++c) table[c] = InString::NonAscii;
    table['"'] = InString::Quote;
    table['\\'] = InString::Backslash;
    return table;
}();

// Whether "\u" followed by these four digits is how a string is written: only the controls
// without a short escape are, in lower-case hex.
bool is_written_escape(std::string_view digits, std::uint32_t cp) {
    static constexpr char HEX[] = "0123456789abcdef";
    if (cp >= 0x20 || cp == '\b' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r') {
        return false;
    }
    return digits[0] == '0' && digits[1] == '0' && digits[2] == HEX[cp >> 4] &&
           digits[3] == HEX[cp & 0xF];
}

// Checks JSON text as json::parse does, noting whether what it passes over is in the compact
// form append_value writes. Every check fails where json::parse fails, and only there.
class Checker {
  public:
    Checker(std::string_view text, std::size_t pos) : m_text(text), m_pos(pos) {}

    std::size_t pos() const { return m_pos; }
    bool at_end() const { return m_pos >= m_text.size(); }
    char current() const { return m_text[m_pos]; }

    // Skips white space; returns whether a character follows.
    bool skip_white_space() {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
            ++m_pos;
        }
        if (m_pos != start) m_compact = false;
        return m_pos < m_text.size();
    }

    // One value at the current character; `depth` counts the containers around it.
    bool value(std::uint32_t depth) {
        switch (m_text[m_pos]) {
            case 'n':
                return literal("null");
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case '"': {
                bool escaped = false;
                return string(escaped);
            }
            case '[':
                return depth < json::MAX_DEPTH && array(depth + 1);
            case '{':
                return depth < json::MAX_DEPTH && object(depth + 1, nullptr);
            default:
                return number();
        }
    }

    // One value as a span of its own, whose compactness is its own.
    std::optional<Span> span(std::uint32_t depth) {
        const bool outer = m_compact;
        const std::size_t start = m_pos;
        m_compact = true;
        if (!value(depth)) return std::nullopt;
        Span out{m_text.substr(start, m_pos - start), depth, m_compact};
        m_compact = outer && m_compact;
        return out;
    }

    // The object at the current character, its members added to `members` (when given) with the
    // keys as written; `depth` counts the containers around the members. Fails on a key with an
    // escape when the members are kept.
    bool object(std::uint32_t depth, std::vector<Member>* members) {
        ++m_pos;
        if (!skip_white_space()) return false;
        if (current() == '}') return ++m_pos, true;
        while (true) {
            if (current() != '"') return false;
            const std::size_t key_start = m_pos + 1;
            bool escaped = false;
            if (!string(escaped)) return false;
            const std::string_view key = m_text.substr(key_start, m_pos - 1 - key_start);
            if (!skip_white_space() || current() != ':') return false;
            ++m_pos;
            if (!skip_white_space()) return false;
            if (members) {
                if (escaped) return false;
                const std::optional<Span> member = span(depth);
                if (!member) return false;
                members->push_back({key, *member});
            } else if (!value(depth)) {
                return false;
            }
            if (!skip_white_space()) return false;
            if (current() == '}') return ++m_pos, true;
            if (current() != ',') return false;
            ++m_pos;
            if (!skip_white_space() || current() == '}') return false;
        }
    }

  private:
    bool literal(std::string_view word) {
        if (m_text.compare(m_pos, word.size(), word) != 0) return false;
        m_pos += word.size();
        return true;
    }

    // The string whose opening quote is at the current character; `escaped` tells whether it
    // holds an escape.
    bool string(bool& escaped) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_text.data());
        const std::size_t size = m_text.size();
        std::size_t pos = m_pos + 1;
        while (true) {
            while (pos < size && IN_STRING[bytes[pos]] == InString::Plain) ++pos;
            if (pos >= size) return false;
            switch (IN_STRING[bytes[pos]]) {
                case InString::Quote:
                    m_pos = pos + 1;
                    return true;
                case InString::NonAscii: {
                    const int length = utf8::valid_length(bytes + pos, size - pos);
                    if (length == 0) return false;
                    pos += static_cast<std::size_t>(length);
                    break;
                }
                case InString::Backslash:
                    escaped = true;
                    if (!escape(++pos)) return false;
                    break;
                default:
                    return false;
            }
        }
    }

    // `pos` is at the character after the backslash; on success it moves past the escape.
    bool escape(std::size_t& pos) {
        if (pos >= m_text.size()) return false;
        switch (m_text[pos]) {
            case '"':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                ++pos;
                return true;
            case '/':
                m_compact = false;
                ++pos;
                return true;
            case 'u':
                return unicode_escape(pos);
            default:
                return false;
        }
    }

    bool hex4(std::size_t pos, std::uint32_t& out) const {
        if (pos + 4 > m_text.size()) return false;
        out = 0;
        for (std::size_t i = pos; i < pos + 4; ++i) {
            const int digit = hex_digit_value(m_text[i]);
            if (digit < 0) return false;
            out = out << 4 | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // `pos` is at the 'u'; a leading surrogate must be followed by an escaped trailing one.
    bool unicode_escape(std::size_t& pos) {
        std::uint32_t cp;
        if (!hex4(pos + 1, cp)) return false;
        if (!is_written_escape(m_text.substr(pos + 1, 4), cp)) m_compact = false;
        pos += 5;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_text.compare(pos, 2, "\\u") != 0) return false;
            std::uint32_t low;
            if (!hex4(pos + 2, low) || low < 0xDC00 || low > 0xDFFF) return false;
            pos += 6;
        }
        return true;
    }

    std::size_t digits() {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && is_ascii_digit(m_text[m_pos])) ++m_pos;
        return m_pos - start;
    }

    // An integer of up to 18 digits (19 when not negative) reads as an integer and is written as
    // it stands, but "-0" is a float; anything else is read by the tree reader's own rules.
    bool number() {
        const std::size_t start = m_pos;
        const bool negative = current() == '-';
        if (negative) ++m_pos;
        if (at_end() || !is_ascii_digit(current())) return false;
        const bool zero = current() == '0';
        const std::size_t integer_digits = zero ? (++m_pos, 1) : digits();
        if (zero && !at_end() && is_ascii_digit(current())) return false;
        bool plain = true;
        if (!at_end() && current() == '.') {
            ++m_pos;
            if (digits() == 0) return false;
            plain = false;
        }
        if (!at_end() && (current() == 'e' || current() == 'E')) {
            ++m_pos;
            if (!at_end() && (current() == '+' || current() == '-')) ++m_pos;
            if (digits() == 0) return false;
            plain = false;
        }
        const std::string_view text = m_text.substr(start, m_pos - start);
        if (plain && integer_digits <= (negative ? 18u : 19u) && text != "-0") return true;
        // A float, or an integer beyond 64 bits: the tree reader may find it out of range.
        auto read = json::parse(text);
        if (!read.ok()) return false;
        if (read->is_float() && format_float(read->as_float()) != text) m_compact = false;
        return true;
    }

    bool array(std::uint32_t depth) {
        ++m_pos;
        if (!skip_white_space()) return false;
        if (current() == ']') return ++m_pos, true;
        while (true) {
            if (!value(depth)) return false;
            if (!skip_white_space()) return false;
            if (current() == ']') return ++m_pos, true;
            if (current() != ',') return false;
            ++m_pos;
            if (!skip_white_space() || current() == ']') return false;
        }
    }

    std::string_view m_text;
    std::size_t m_pos;
    bool m_compact = true;
};

}  // namespace

// Room for the members of most objects of the protocol in one allocation, where growing one by
// one would take three or four for each message.
constexpr std::size_t MEMBERS_KEPT = 8;

std::optional<Members> Members::open(Span object) {
    if (object.text.empty() || object.text[0] != '{') return std::nullopt;
    Members out;
    out.m_members.reserve(MEMBERS_KEPT);
    Checker checker(object.text, 0);
    if (!checker.object(object.depth + 1, &out.m_members)) return std::nullopt;
    return out;
}

std::optional<Members> Members::open_document(std::string_view text) {
    Checker checker(text, 0);
    if (!checker.skip_white_space() || checker.current() != '{') return std::nullopt;
    Members out;
    out.m_members.reserve(MEMBERS_KEPT);
    if (!checker.object(1, &out.m_members)) return std::nullopt;
    if (checker.skip_white_space()) return std::nullopt;
    return out;
}

std::optional<const Span*> Members::get(std::string_view key) const {
    const Span* found = nullptr;
    for (const Member& member : m_members) {
        if (member.key != key) continue;
        if (found) return std::nullopt;
        found = &member.value;
    }
    return found;
}

std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

std::optional<std::int64_t> read_signed(std::string_view text, std::int64_t min, std::int64_t max) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 18 || (negative && text == "0")) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<std::size_t> name_index(const Span* span, std::span<const std::string_view> names) {
    if (!span || span->text.size() < 2 || span->text[0] != '"') return std::nullopt;
    const std::string_view name = span->text.substr(1, span->text.size() - 2);
    if (name.find('\\') != std::string_view::npos) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

std::optional<std::string> TextCodec<std::string>::read(Span span) {
    const std::string_view text = span.text;
    if (text.size() < 2 || text[0] != '"') return std::nullopt;
    const std::string_view content = text.substr(1, text.size() - 2);
    if (std::memchr(content.data(), '\\', content.size()) == nullptr) return std::string(content);
    return read_through_tree<std::string>(span);
}

std::optional<bool> TextCodec<bool>::read(Span span) {
    if (span.text == "true") return true;
    if (span.text == "false") return false;
    return std::nullopt;
}

std::optional<Bytes> TextCodec<Bytes>::read(Span span) {
    const std::string_view text = span.text;
    if (text.size() < 2 || text[0] != '[') return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    std::size_t pos = 1;
    bool done = text[1] == ']' ? (pos = 2, true) : false;
    while (!done) {
        unsigned value = 0;
        std::size_t digits = 0;
        for (; pos < text.size() && is_ascii_digit(text[pos]) && digits < 4; ++pos, ++digits) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
        }
        if (digits == 0 || digits > 3 || value > 255 || pos >= text.size()) break;
        out.push_back(static_cast<std::uint8_t>(value));
        const char next = text[pos++];
        if (next == ']') done = true;
        if (next != ',' && next != ']') break;
    }
    if (done && pos == text.size()) return out;
    return read_through_tree<Bytes>(span);
}

std::optional<types::RawJson> TextCodec<types::RawJson>::read(Span span) {
    if (span.compact) return types::RawJson{std::string(span.text)};
    auto value = json::parse(span.text);
    if (!value.ok()) return std::nullopt;
    types::RawJson out{std::string()};
    append_value(out.text, *value);
    return out;
}

}  // namespace tarvic::daemon::wire::text
