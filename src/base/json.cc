// The strict JSON reader: recursive descent over the bytes with exact positions in its messages.
#include "base/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

#include "base/ascii.h"

namespace tarvic::json {

// Turns one JSON text into a Value tree or a positioned ParseError. parse() makes a Reader,
// document() asks for a single value, and value() picks a reader by the first byte; containers
// call value() again for their elements. The readers share the cursor m_pos, the line counters and
// two element stacks. A syntax failure goes through fail(), which stores message and mark and
// returns false; callers hand that false upward without reading on, so the first failure is the
// one reported. m_pos must stand on the byte that selected a reader when that reader is called.
std::string ParseError::text() const {
    return fmt::format("{} at line {} column {}", message, mark.line, mark.column);
}

namespace {

// The end-of-input message names what the reader was waiting for, not the innermost container:
// "[1" gives EOF_LIST, but "[1," gives EOF_VALUE because an element must follow the comma.
constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
constexpr std::string_view LONE_SURROGATE = "lone leading surrogate in hex escape";
constexpr std::string_view END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr std::string_view TRAILING_COMMA = "trailing comma";

// Expects a code point up to U+10FFFF that is no surrogate, and does not check it;
// unicode_escape() has paired or refused surrogates before calling. In the two-byte form U+00E9
// becomes 0xC0|0x03 = C3 and 0x80|0x29 = A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence whose lead byte (>= 0x80) is text[0]; 0 when it is
// malformed, -1 when the text ends inside an otherwise well-formed sequence.
int utf8_sequence(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // fail the range comparisons.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // Leads C0 and C1 are left out because they could only start overlong forms of ASCII. They end
    // in the final branch with stray continuation bytes (80 to BF) and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        // Tested byte by byte, so a wrong byte before the end wins over truncation: E0 80 at the
        // end of the text gives 0, while E0 A0 gives -1.
        if (static_cast<std::size_t>(i) >= text.size()) return -1;
        unsigned char c = byte(i);
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
    }
    return length;
}

// Whether a number that the float parser found out of range is too large (rather than too small):
// the decimal exponent of its first non-zero digit is positive. Exponents saturate, so no
// overflow happens on absurd inputs.
bool is_too_large(std::string_view number) {
    std::size_t pos = number[0] == '-' ? 1 : 0;
    // Holds the power of ten of the first non-zero digit. "250e3" counts two further integer
    // digits and adds 3, giving 5; "0.05" subtracts one for the zero and one for the 5, giving -2.
    std::int64_t exponent = 0;
    bool seen_nonzero = false, in_fraction = false;
    for (; pos < number.size() && number[pos] != 'e' && number[pos] != 'E'; ++pos) {
        char c = number[pos];
        if (c == '.') {
            in_fraction = true;
        } else if (!seen_nonzero && c != '0') {
            seen_nonzero = true;
            if (in_fraction) exponent -= 1;
        } else if (seen_nonzero && !in_fraction) {
            exponent += 1;
        } else if (!seen_nonzero && in_fraction) {
            exponent -= 1;
        }
    }
    if (pos < number.size()) {
        bool negative = false;
        if (++pos < number.size() && (number[pos] == '+' || number[pos] == '-')) {
            negative = number[pos++] == '-';
        }
        std::int64_t value = 0;
        for (; pos < number.size(); ++pos) {
            // The cap keeps value * 10 + 9 well inside 64 bits however many exponent digits
            // follow, and is still large enough to outweigh ordinary leading zeros:
            // "0.0000001e99999999999999999999" ends at -7 + 1000000000.
            value = std::min<std::int64_t>(value * 10 + (number[pos] - '0'), 1'000'000'000);
        }
        exponent += negative ? -value : value;
    }
    // Comparing with zero is enough because the caller asks only about numbers outside the double
    // range, whose exponents lie hundreds away from zero on either side.
    return exponent > 0;
}

// Holds a view of the text, so the caller's bytes must stay alive while it reads. Cursor, line
// counters and stacks are not reset, so one Reader serves one document() call.
class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    Result<Value, ParseError> document() {
        Value out;
        if (!value(out, 0)) return err(std::move(m_error));
        if (skip_white_space()) {
            fail("trailing characters", m_pos);
            return err(std::move(m_error));
        }
        return out;
    }

  private:
    std::size_t size() const { return m_text.size(); }
    char at(std::size_t pos) const { return m_text[pos]; }

    Mark mark_at(std::size_t pos) const {
        if (pos >= size()) return Mark{m_line, static_cast<std::uint32_t>(size() - m_line_start)};
        return Mark{m_line, static_cast<std::uint32_t>(pos - m_line_start + 1)};
    }

    // Returns false so that a reader can record the error and leave in one statement.
    bool fail(std::string_view message, std::size_t pos) {
        m_error = ParseError{std::string(message), mark_at(pos)};
        return false;
    }

    // Skips white space; returns whether a character follows. Line breaks can only stand in white
    // space (strings refuse raw control characters), so lines are counted here alone.
    bool skip_white_space() {
        for (; m_pos < size(); ++m_pos) {
            char c = at(m_pos);
            if (c == '\n') {
                ++m_line;
                // Set before the loop steps on, hence the + 1: the new line starts after the '\n'.
                // A '\r' starts no line, so "\r\n" counts once.
                m_line_start = m_pos + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return true;
            }
        }
        return false;
    }

    // `depth` is the number of containers already open around this value: 0 for the document, and
    // one more for each level inside.
    bool value(Value& out, std::uint32_t depth) {
        if (!skip_white_space()) return fail(EOF_VALUE, m_pos);
        // Taken before dispatch because the readers move m_pos, and stored after it because they
        // assign a whole new Value to `out`, which would overwrite a mark set earlier.
        Mark mark = mark_at(m_pos);
        bool ok = true;
        switch (at(m_pos)) {
            case 'n':
                ok = literal("null", out, Value());
                break;
            case 't':
                ok = literal("true", out, Value(true));
                break;
            case 'f':
                ok = literal("false", out, Value(false));
                break;
            case '"':
                out = Value(std::string());
                out.style = ScalarStyle::DoubleQuoted;
                ok = string(out.as_string());
                break;
            case '[':
            case '{':
                // Refused before recursing, which bounds the call stack. With 127 containers open,
                // depth is 127 and the next '[' or '{' fails at its own position.
                if (depth >= MAX_DEPTH) return fail("recursion limit exceeded", m_pos);
                ok = at(m_pos) == '[' ? array(out, depth + 1) : object(out, depth + 1);
                break;
            default:
                if (at(m_pos) != '-' && !is_ascii_digit(at(m_pos)))
                    return fail("expected value", m_pos);
                ok = number(out);
        }
        out.mark = mark;
        return ok;
    }

    bool literal(std::string_view word, Value& out, Value result) {
        // Starts at 1 because value() has already matched the first letter. What follows the word
        // is not looked at here: "nullx" reads as null, and the caller then rejects the 'x'.
        for (std::size_t i = 1; i < word.size(); ++i) {
            std::size_t pos = m_pos + i;
            if (pos >= size()) return fail(EOF_VALUE, pos);
            if (at(pos) != word[i]) return fail("expected ident", pos);
        }
        m_pos += word.size();
        out = std::move(result);
        out.style = ScalarStyle::Plain;
        return true;
    }

    // Reads the string whose opening quote is at m_pos, appending runs of plain bytes at once.
    bool string(std::string& out) {
        std::size_t pos = m_pos + 1;
        // Start of the bytes seen but not yet copied. Valid multi-byte sequences just extend the
        // run, as they are kept unchanged.
        std::size_t run = pos;
        while (true) {
            while (pos < size()) {
                auto c = static_cast<unsigned char>(at(pos));
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++pos;
            }
            if (pos >= size()) return fail(EOF_STRING, pos);
            auto c = static_cast<unsigned char>(at(pos));
            if (c >= 0x80) {
                int length = utf8_sequence(m_text.substr(pos));
                // A sequence cut off by the end of the text counts as an unfinished string and is
                // reported at the end, whereas a malformed one is reported at its lead byte.
                if (length < 0) return fail(EOF_STRING, size());
                if (length == 0) return fail(INVALID_CODE_POINT, pos);
                pos += static_cast<std::size_t>(length);
                continue;
            }
            // The pending run must be copied before the escape is decoded, or the decoded
            // character would land ahead of the text that precedes it.
            out.append(m_text.data() + run, pos - run);
            if (c == '"') {
                m_pos = pos + 1;
                return true;
            }
            if (c < 0x20) {
                return fail("control character (\\u0000-\\u001F) found while parsing a string",
                            pos);
            }
            // `++pos` steps over the backslash and escape() moves `pos` past the rest. Restarting
            // the run there keeps the raw escape out of the result.
            if (!escape(++pos, out)) return false;
            run = pos;
        }
    }

    // `pos` is at the character after the backslash; on success it moves past the escape.
    bool escape(std::size_t& pos, std::string& out) {
        if (pos >= size()) return fail(EOF_STRING, pos);
        char decoded;
        switch (at(pos)) {
            case '"':
                decoded = '"';
                break;
            case '\\':
                decoded = '\\';
                break;
            case '/':
                decoded = '/';
                break;
            case 'b':
                decoded = '\b';
                break;
            case 'f':
                decoded = '\f';
                break;
            case 'n':
                decoded = '\n';
                break;
            case 'r':
                decoded = '\r';
                break;
            case 't':
                decoded = '\t';
                break;
            case 'u':
                // Returns directly: unicode_escape() appends its own bytes and moves `pos`, so the
                // shared append and step below must not run as well.
                return unicode_escape(pos, out);
            default:
                return fail(INVALID_ESCAPE, pos);
        }
        out += decoded;
        ++pos;
        return true;
    }

    // Four hex digits from `pos`.
    bool hex4(std::size_t pos, std::uint32_t& out) {
        // Takes `pos` by value, so callers advance over the digits themselves. Each digit shifts
        // the earlier ones up four bits: "00e9" goes 0, 0, 0xE, 0xE9.
        out = 0;
        for (std::size_t i = pos; i < pos + 4; ++i) {
            if (i >= size()) return fail(EOF_STRING, i);
            int digit = hex_digit_value(at(i));
            if (digit < 0) return fail(INVALID_ESCAPE, i);
            out = out << 4 | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // `pos` is at the 'u'; a leading surrogate must be followed by an escaped trailing one.
    bool unicode_escape(std::size_t& pos, std::string& out) {
        std::uint32_t cp;
        if (!hex4(pos + 1, cp)) return false;
        pos += 5;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(LONE_SURROGATE, pos - 1);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            for (char expected : {'\\', 'u'}) {
                if (pos >= size()) return fail(EOF_STRING, pos);
                if (at(pos) != expected) return fail(END_OF_HEX_ESCAPE, pos);
                ++pos;
            }
            std::uint32_t low;
            if (!hex4(pos, low)) return false;
            pos += 4;
            if (low < 0xDC00 || low > 0xDFFF) return fail(LONE_SURROGATE, pos - 1);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    bool digits(std::size_t& pos) {
        // Requires at least one digit. Running out of input is told apart from a wrong character:
        // "1." is an EOF, "1.x" an invalid number at the 'x'.
        if (pos >= size()) return fail(EOF_VALUE, pos);
        if (!is_ascii_digit(at(pos))) return fail(INVALID_NUMBER, pos);
        while (pos < size() && is_ascii_digit(at(pos))) ++pos;
        return true;
    }

    bool number(Value& out) {
        std::size_t start = m_pos, pos = m_pos;
        bool negative = at(pos) == '-';
        if (negative) ++pos;
        // A leading zero must be the whole integer part, so "01" fails at the second digit while
        // "0", "0.5" and "0e1" go on.
        if (pos < size() && at(pos) == '0') {
            if (++pos < size() && is_ascii_digit(at(pos))) return fail(INVALID_NUMBER, pos);
        } else if (!digits(pos)) {
            return false;
        }
        // If `pos` is still here after the optional parts, there was neither fraction nor exponent
        // and the integer reader gets the first try.
        std::size_t integer_end = pos;
        if (pos < size() && at(pos) == '.' && !digits(++pos)) return false;
        if (pos < size() && (at(pos) == 'e' || at(pos) == 'E')) {
            if (++pos < size() && (at(pos) == '+' || at(pos) == '-')) ++pos;
            if (!digits(pos)) return false;
        }
        // Moved before conversion because float_number() reports its errors at m_pos - 1, the last
        // character of the number.
        m_pos = pos;
        std::string_view text = m_text.substr(start, pos - start);
        if (pos == integer_end && integer(text, negative, out)) return true;
        return float_number(text, out);
    }

    // An integer that fits its kind; false leaves it to the float reader.
    static bool integer(std::string_view text, bool negative, Value& out) {
        std::uint64_t magnitude = 0;
        for (char c : text.substr(negative ? 1 : 0)) {
            auto digit = static_cast<std::uint64_t>(c - '0');
            // Checks before multiplying, so the magnitude cannot wrap. For 18446744073709551616
            // the last digit 6 allows at most 1844674407370955160, but the magnitude is already
            // ...161, so the float reader takes over.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
            magnitude = magnitude * 10 + digit;
        }
        if (!negative) {
            out = Value(magnitude);
        } else if (magnitude == 0 || magnitude > (std::uint64_t{1} << 63)) {
            return false;  // "-0" keeps its sign as a float
        } else {
            // Negating while unsigned also handles 2^63, whose positive value does not fit
            // std::int64_t; a magnitude of 1 wraps to 2^64 - 1 and converts to -1.
            out = Value(static_cast<std::int64_t>(0 - magnitude));
        }
        out.style = ScalarStyle::Plain;
        return true;
    }

    bool float_number(std::string_view text, Value& out) {
        double result = 0;
        // std::from_chars needs no terminating null and ignores the locale, so it can read
        // straight from the view into the input.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
        if (ec == std::errc::result_out_of_range) {
            if (is_too_large(text)) return fail("number out of range", m_pos - 1);
            // Too small is not an error: the number collapses to zero with its sign kept, so
            // "-1e-400" reads as -0.0.
            result = text[0] == '-' ? -0.0 : 0.0;
        } else if (ec != std::errc() || end != text.data() + text.size()) {
            return fail(INVALID_NUMBER, m_pos - 1);  // cannot happen after the syntax check
        }
        out = Value(result);
        out.style = ScalarStyle::Plain;
        return true;
    }

    // Containers collect their elements on a stack shared by all levels and then move them into
    // a vector of the exact size: growing every container's own vector element by element costs
    // far more allocation.
    template <class T>
    static std::vector<T> take(std::vector<T>& stack, std::size_t base) {
        std::vector<T> out;
        out.reserve(stack.size() - base);
        std::move(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end(),
                  std::back_inserter(out));
        // Drops the moved-from elements, which puts the stack back to the size the enclosing
        // container expects; the vector keeps its capacity for later containers.
        stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
        return out;
    }

    bool array(Value& out, std::uint32_t depth) {
        // Everything above `base` belongs to this array. In "[1,[2,3]]" the inner array starts at
        // base 1, pushes 2 and 3 and takes both off, and only then does the outer one push it at
        // index 1.
        std::size_t base = m_items.size();
        bool ok = items(depth);
        out = Value(take(m_items, base));
        return ok;
    }

    bool object(Value& out, std::uint32_t depth) {
        // Entries have their own stack, so an array and an object open at the same time never mix
        // elements.
        std::size_t base = m_entries.size();
        bool ok = entries(depth);
        out = Value(take(m_entries, base));
        return ok;
    }

    bool items(std::uint32_t depth) {
        ++m_pos;
        if (!skip_white_space()) return fail(EOF_LIST, m_pos);
        if (at(m_pos) == ']') return ++m_pos, true;
        while (true) {
            // Read into a local rather than a slot of m_items, because nested arrays push to that
            // same vector and may reallocate it.
            Value item;
            if (!value(item, depth)) return false;
            m_items.push_back(std::move(item));
            if (!skip_white_space()) return fail(EOF_LIST, m_pos);
            if (at(m_pos) == ']') return ++m_pos, true;
            if (at(m_pos) != ',') return fail("expected `,` or `]`", m_pos);
            ++m_pos;
            if (!skip_white_space()) return fail(EOF_VALUE, m_pos);
            // Tested here because value() would report the bracket as "expected value" instead.
            if (at(m_pos) == ']') return fail(TRAILING_COMMA, m_pos);
        }
    }

    bool entries(std::uint32_t depth) {
        ++m_pos;
        if (!skip_white_space()) return fail(EOF_OBJECT, m_pos);
        if (at(m_pos) == '}') return ++m_pos, true;
        while (true) {
            // m_pos is on a non-space character at the top of every round, thanks to the skip
            // before the loop and the one after each comma, so at() stays in range.
            if (at(m_pos) != '"') return fail("key must be a string", m_pos);
            MapEntry entry{Value(std::string()), Value()};
            // Taken before string() moves the cursor past the key.
            entry.key.mark = mark_at(m_pos);
            entry.key.style = ScalarStyle::DoubleQuoted;
            if (!string(entry.key.as_string())) return false;
            if (!skip_white_space()) return fail(EOF_OBJECT, m_pos);
            if (at(m_pos) != ':') return fail("expected `:`", m_pos);
            ++m_pos;
            if (!value(entry.value, depth)) return false;
            m_entries.push_back(std::move(entry));
            if (!skip_white_space()) return fail(EOF_OBJECT, m_pos);
            if (at(m_pos) == '}') return ++m_pos, true;
            if (at(m_pos) != ',') return fail("expected `,` or `}`", m_pos);
            ++m_pos;
            if (!skip_white_space()) return fail(EOF_VALUE, m_pos);
            if (at(m_pos) == '}') return fail(TRAILING_COMMA, m_pos);
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::uint32_t m_line = 1;
    // Byte offset of the current line's first character; columns are measured from it.
    std::size_t m_line_start = 0;
    ParseError m_error;
    // Elements of all open arrays, outermost first; each array() call owns the tail from its own
    // base. m_entries does the same for objects.
    std::vector<Value> m_items;
    std::vector<MapEntry> m_entries;
};

}  // namespace

// The text has to live only for the duration of the call, since decoded strings are copied into
// the tree.
Result<Value, ParseError> parse(std::string_view text) { return Reader(text).document(); }

}  // namespace tarvic::json
