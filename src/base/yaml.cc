// YAML reading: libyaml's event stream built into a Value tree, plain scalars resolved by the
// YAML 1.2 core schema.
#include "base/yaml.h"

#include <yaml.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "base/yaml_simple.h"

namespace tarvic::yaml {
namespace {

// Deeper documents are refused rather than risking the stack in the recursive walks over the tree
// (destruction, comparison, writing).
constexpr std::size_t MAX_DEPTH = 128;

// libyaml expands the shorthand "!!" to this prefix, so "!!int" arrives as the prefix followed by
// "int".
constexpr std::string_view TAG_PREFIX = "tag:yaml.org,2002:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_of(std::string_view text, bool (*pred)(char)) {
    // Without this, a lone "-" or "+" would pass as an integer once resolve_integer() has cut the
    // sign.
    if (text.empty()) return false;
    for (char c : text) {
        if (!pred(c)) return false;
    }
    return true;
}

bool is_null_word(std::string_view t) {
    // The empty text counts as null, so a key with nothing after its colon gets a null value.
    return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

std::optional<bool> bool_word(std::string_view t) {
    if (t == "true" || t == "True" || t == "TRUE") return true;
    if (t == "false" || t == "False" || t == "FALSE") return false;
    return std::nullopt;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_literal(std::string_view t) {
    // The index walks over sign, digits, fraction and exponent in turn. For "1.5e3" it passes one
    // integer digit, one fraction digit and one exponent digit and ends at 5, the size.
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(t[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && is_digit(t[i])) ++i, ++frac_digits;
    }
    // Digits may be missing on one side of the dot but not on both: "1." and ".5" are floats, "."
    // and "-." are text.
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Anything left over makes it text: "1.2.3" stops at the second dot, with the index at 3 of 5.
    return i == n;
}

std::optional<double> special_float(std::string_view t) {
    bool negative = false;
    std::string_view rest = t;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
        double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    // This compares the whole text, not the part after the sign, so "-.nan" stays text while
    // "-.inf" is a float.
    if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

double to_double(std::string_view t) {
    // from_chars accepts a leading minus but no plus.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    double out = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow; strtod gives ±HUGE_VAL or 0.
        std::string copy(t);
        // strtod needs a terminated string, which a view does not promise; hence the copy.
        return std::strtod(copy.c_str(), nullptr);
    }
    (void)ptr;
    return out;
}

// Digits in `base`, too large for 64 bits: their value as a float.
double digits_as_double(std::string_view digits, int base) {
    double out = 0;
    for (char c : digits) {
        // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both give
        // 15. The callers have already checked that each character is a digit of the base.
        int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        out = out * base + d;
    }
    return out;
}

Value unsigned_in_base(std::string_view digits, int base) {
    std::uint64_t u = 0;
    // The digits come without their "0o" or "0x", which from_chars would not skip.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (ec == std::errc::result_out_of_range) return Value(digits_as_double(digits, base));
    (void)ptr;
    // The smallest fitting kind is chosen as in decimal_integer(), so that 0x10 and 16 compare
    // equal. 0xff becomes Int 255, 0x8000000000000000 becomes UInt, and 0x10000000000000000
    // becomes the float 2^64.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value(static_cast<std::int64_t>(u));
    }
    return Value(u);
}

// [-+]?[0-9]+ : signed 64-bit, else unsigned 64-bit, else float.
Value decimal_integer(std::string_view t) {
    std::string_view digits = t;
    // Reading the first character relies on resolve_integer() having found at least one digit.
    if (digits[0] == '+') digits.remove_prefix(1);
    std::int64_t i = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    // The text is known to be a sign and digits, so the only possible failure is a value out of
    // range.
    if (ec == std::errc()) return Value(i);
    (void)ptr;
    // A negative number has no unsigned form: 9223372036854775808 becomes UInt, while
    // -9223372036854775809 goes on to the float below.
    if (digits[0] != '-') {
        std::uint64_t u = 0;
        auto [uptr, uec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
        (void)uptr;
        if (uec == std::errc()) return Value(u);
    }
    return Value(to_double(t));
}

std::optional<Value> resolve_integer(std::string_view t) {
    // The prefixes are tested on the text before its sign is cut, so "-0x1f" is no integer. "0o17"
    // gives 15, but "017" is read as decimal 17.
    if (t.size() > 2 && t[0] == '0' && t[1] == 'o' && all_of(t.substr(2), is_octal)) {
        return unsigned_in_base(t.substr(2), 8);
    }
    if (t.size() > 2 && t[0] == '0' && t[1] == 'x' && all_of(t.substr(2), is_hex)) {
        return unsigned_in_base(t.substr(2), 16);
    }
    std::string_view digits = t;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (all_of(digits, is_digit)) return decimal_integer(t);
    return std::nullopt;
}

std::optional<Value> resolve_float(std::string_view t) {
    if (std::optional<double> special = special_float(t)) return Value(*special);
    if (is_float_literal(t)) return Value(to_double(t));
    return std::nullopt;
}

// A scalar with one of the core tags: the text must read as that kind (nullopt when it does not).
std::optional<Value> resolve_tagged(std::string_view tag, std::string_view t) {
    // The tag must start with TAG_PREFIX, which is_core_scalar_tag() has checked for the caller.
    std::string_view name = tag.substr(TAG_PREFIX.size());
    if (name == "null") return is_null_word(t) ? std::optional<Value>(Value()) : std::nullopt;
    if (name == "bool") {
        std::optional<bool> b = bool_word(t);
        return b ? std::optional<Value>(Value(*b)) : std::nullopt;
    }
    if (name == "int") return resolve_integer(t);
    if (name == "float") {
        if (std::optional<Value> f = resolve_float(t)) return f;
        // Decimal integers already pass as float literals, so this catches the octal and
        // hexadecimal forms: "0x10" tagged as float gives 16.0.
        if (std::optional<Value> i = resolve_integer(t)) return Value(i->as_double());
        return std::nullopt;
    }
    // Of the names is_core_scalar_tag() admits, only "str" is left here.
    return Value(t);
}

bool is_core_scalar_tag(std::string_view tag) {
    // Other tags are not errors: scalar() then goes by the style of the scalar and keeps the tag
    // beside the value.
    if (!tag.starts_with(TAG_PREFIX)) return false;
    std::string_view name = tag.substr(TAG_PREFIX.size());
    return name == "str" || name == "null" || name == "bool" || name == "int" || name == "float";
}

std::string position(Mark mark) {
    return "line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

// Builds one stream's documents from libyaml's events.
class Builder {
  public:
    Builder(std::string_view text, std::uint32_t first_line)
        : m_text(text), m_first_line(first_line) {
        yaml_parser_initialize(&m_parser);
        // libyaml keeps the pointer and reads from it during run(), so the text must outlive the
        // Builder.
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~Builder() { yaml_parser_delete(&m_parser); }
    // A copy would free the same parser buffers twice, and its frames would point into the other
    // object's tree.
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Pulls events one at a time until the stream ends or something fails. The documents are moved
    // out at the end, so a Builder serves for one run.
    Result<std::vector<Value>, ParseError> run() {
        yaml_event_t event;
        for (;;) {
            if (!yaml_parser_parse(&m_parser, &event)) return err(parser_error());
            // The type is read before yaml_event_delete() clears the event. The failure, too, must
            // own its text, since the event's strings are freed before it is returned.
            bool done = event.type == YAML_STREAM_END_EVENT;
            std::optional<ParseError> failure = handle(event);
            yaml_event_delete(&event);
            if (failure) return err(std::move(*failure));
            if (done) break;
        }
        return std::move(m_documents);
    }

  private:
    // An open collection. Nodes are built in place: the parent of an open collection is not
    // touched until the collection ends, so the pointer stays valid.
    struct Frame {
        Value* node;
        // True while the last entry of a map has its key but still waits for its value; unused for
        // sequences.
        bool has_key = false;
    };

    Mark mark_of(const yaml_mark_t& m) const {
        return Mark{static_cast<std::uint32_t>(m.line) + m_first_line,
                    static_cast<std::uint32_t>(m.column) + 1};
    }

    std::optional<ParseError> handle(const yaml_event_t& event) {
        switch (event.type) {
            case YAML_SEQUENCE_START_EVENT:
                return open(Value::seq(), event.start_mark, event.data.sequence_start.tag);
            case YAML_MAPPING_START_EVENT:
                return open(Value::map(), event.start_mark, event.data.mapping_start.tag);
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                // The parent needs no update, since slot() switched its key and value state when
                // this collection began.
                m_stack.pop_back();
                return std::nullopt;
            case YAML_SCALAR_EVENT:
                return scalar(event);
            case YAML_ALIAS_EVENT: {
                // The alias must take a slot even though it stays null; otherwise the keys and
                // values after it in a map would change places.
                Value& alias = slot();
                alias.is_alias = true;
                alias.mark = mark_of(event.start_mark);
                return std::nullopt;
            }
            case YAML_DOCUMENT_START_EVENT:
                // The previous document was moved out of m_root, so it is set anew before the next
                // one.
                m_root = Value();
                m_has_root = false;
                return std::nullopt;
            case YAML_DOCUMENT_END_EVENT:
                m_documents.push_back(m_has_root ? std::move(m_root) : Value());
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    std::optional<ParseError> open(Value empty, const yaml_mark_t& start, const yaml_char_t* tag) {
        Mark mark = mark_of(start);
        // Checked before slot() adds a node. With 128 collections open, the next one is refused.
        if (m_stack.size() >= MAX_DEPTH) {
            return ParseError{"recursion limit exceeded at " + position(mark), mark};
        }
        Value& node = slot();
        // The assignment replaces the whole Value, mark and tag included, so both are set after
        // it.
        node = std::move(empty);
        node.mark = mark;
        if (tag) node.tag = reinterpret_cast<const char*>(tag);
        m_stack.push_back(Frame{&node, false});
        return std::nullopt;
    }

    std::optional<ParseError> scalar(const yaml_event_t& event) {
        const auto& s = event.data.scalar;
        // The length is passed on because a quoted scalar may contain a zero byte through an
        // escape.
        std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
        std::string_view tag = s.tag ? reinterpret_cast<const char*>(s.tag) : std::string_view();
        Mark mark = mark_of(event.start_mark);
        Value& value = slot();
        // A core tag outranks the style: a quoted "12" tagged as int becomes the integer 12.
        if (is_core_scalar_tag(tag)) {
            std::optional<Value> tagged = resolve_tagged(tag, text);
            if (!tagged) {
                return ParseError{"invalid value '" + std::string(text) + "' for tag !!" +
                                      std::string(tag.substr(TAG_PREFIX.size())) + " at " +
                                      position(mark),
                                  mark};
            }
            value = std::move(*tagged);
        } else if (s.style == YAML_PLAIN_SCALAR_STYLE && tag != "!") {
            // The bare tag "!" forces text, so it is excluded above. A private tag such as "!foo"
            // is not: its plain 12 is still read as an integer.
            value = resolve_plain(text);
        } else {
            value = Value(text);
        }
        // These fields follow the assignment of the value, which would otherwise reset them.
        value.mark = mark;
        value.source.assign(text);
        value.style = style_of(s.style);
        if (!tag.empty()) value.tag.assign(tag);
        return std::nullopt;
    }

    static ScalarStyle style_of(yaml_scalar_style_t style) {
        switch (style) {
            case YAML_SINGLE_QUOTED_SCALAR_STYLE:
                return ScalarStyle::SingleQuoted;
            case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
                return ScalarStyle::DoubleQuoted;
            case YAML_LITERAL_SCALAR_STYLE:
                return ScalarStyle::Literal;
            case YAML_FOLDED_SCALAR_STYLE:
                return ScalarStyle::Folded;
            default:
                return ScalarStyle::Plain;
        }
    }

    // Where the next node goes: the document's root, a new sequence item, or the key or value of
    // a new map entry.
    Value& slot() {
        // Each node must call this exactly once, because in a map the call itself switches between
        // key and value.
        if (m_stack.empty()) {
            m_has_root = true;
            return m_root;
        }
        Frame& top = m_stack.back();
        if (top.node->is_seq()) return top.node->as_seq().emplace_back();
        Value::Map& map = top.node->as_map();
        // For "a: 1" the first call sets the flag and appends an entry for its key; the second
        // clears it and returns the value of that same entry. A key that is itself a collection
        // works alike, since its own frame lies on top until it ends.
        top.has_key = !top.has_key;
        if (top.has_key) return map.emplace_back().key;
        return map.back().value;
    }

    // A reader error has only a byte offset; the position is counted from the text.
    Mark mark_at_offset(std::size_t offset) const {
        offset = std::min(offset, m_text.size());
        // In "ab\ncd" offset 4 is the "d": the line feed moves to the next line and resets the
        // column, and "c" brings it to 2.
        Mark mark{m_first_line, 1};
        for (std::size_t i = 0; i < offset; ++i) {
            if (m_text[i] == '\n') {
                ++mark.line;
                mark.column = 1;
            } else {
                ++mark.column;
            }
        }
        return mark;
    }

    ParseError parser_error() const {
        const char* problem = m_parser.problem ? m_parser.problem : "unknown YAML error";
        if (m_parser.error == YAML_MEMORY_ERROR) return ParseError{"out of memory", Mark{}};
        if (m_parser.error == YAML_READER_ERROR) {
            Mark mark = mark_at_offset(m_parser.problem_offset);
            return ParseError{std::string(problem) + " at " + position(mark), mark};
        }
        Mark mark = mark_of(m_parser.problem_mark);
        std::string message = std::string(problem) + " at " + position(mark);
        // The context, when libyaml gives one, tells what it was reading and where that began; the
        // mark returned stays that of the problem itself.
        if (m_parser.context) {
            message += std::string(", ") + m_parser.context + " at " +
                       position(mark_of(m_parser.context_mark));
        }
        return ParseError{std::move(message), mark};
    }

    std::string_view m_text;
    std::uint32_t m_first_line;
    yaml_parser_t m_parser;
    // The open collections, outermost first. While it is empty, the next node is the document's
    // root.
    std::vector<Frame> m_stack;
    std::vector<Value> m_documents;
    Value m_root;
    bool m_has_root = false;
};

}  // namespace

Value resolve_plain(std::string_view t) {
    // This must come first: it takes the empty text, so that t[0] below exists. It also settles
    // the null words, which is why 'n' and '~' are missing from the checks that follow.
    if (is_null_word(t)) return Value();
    // Everything below starts with a letter of a keyword, a digit, a sign or a dot; checking the
    // first byte keeps ordinary words off the slower paths.
    char c = t[0];
    if (c == 't' || c == 'T' || c == 'f' || c == 'F') {
        if (std::optional<bool> b = bool_word(t)) return Value(*b);
        return Value(t);
    }
    if (!is_digit(c) && c != '-' && c != '+' && c != '.') return Value(t);
    // Integers go before floats because a float literal may consist of digits alone; the other
    // order would turn 12 into 12.0. Text such as "2024-01-02" or a lone "-" fails both and stays
    // a string.
    if (std::optional<Value> i = resolve_integer(t)) return std::move(*i);
    if (std::optional<Value> f = resolve_float(t)) return std::move(*f);
    return Value(t);
}

Result<std::vector<Value>, ParseError> parse_stream(std::string_view text,
                                                    std::uint32_t first_line) {
    Builder builder(text, first_line == 0 ? 1 : first_line);
    return builder.run();
}

Result<Value, ParseError> parse(std::string_view text, std::uint32_t first_line) {
    // Front matter is nearly always in the simple form, read far more cheaply without libyaml.
    if (std::optional<Value> simple = parse_simple_mapping(text, first_line)) {
        return std::move(*simple);
    }
    std::vector<Value> documents = TRY(parse_stream(text, first_line));
    // A stream without documents reads as null, not as an error.
    if (documents.empty()) return Value();
    // The whole stream has been parsed by now, although only its first document is returned.
    return std::move(documents.front());
}

}  // namespace tarvic::yaml
