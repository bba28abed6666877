// The value tree that the YAML and JSON readers produce and the record readers consume.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvic {

// A position in the source text, 1-based; line 0 means unknown.
struct Mark {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
};

// How a scalar was written in YAML. JSON strings read as DoubleQuoted, other JSON scalars as Plain;
// values built in code have None.
enum class ScalarStyle : std::uint8_t { None, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct MapEntry;

// A null, boolean, signed or unsigned 64-bit integer, 64-bit float, text, sequence or map. Maps
// keep their entries in the order read, duplicate keys included, so record readers can refuse them.
class Value {
  public:
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Seq, Map };
    using Seq = std::vector<Value>;
    using Map = std::vector<MapEntry>;

    // Defined after MapEntry: the variant needs the complete entry type.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(int i);
    Value(std::int64_t i);
    Value(std::uint64_t u);
    Value(double f);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Seq seq);
    Value(Map map);

    static Value seq();
    static Value map();

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_int() const { return kind() == Kind::Int; }
    bool is_uint() const { return kind() == Kind::UInt; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_number() const { return is_int() || is_uint() || is_float(); }
    bool is_string() const { return kind() == Kind::String; }
    bool is_seq() const { return kind() == Kind::Seq; }
    bool is_map() const { return kind() == Kind::Map; }
    bool is_scalar() const { return !is_seq() && !is_map(); }

    bool as_bool() const { return std::get<bool>(m_data); }
    std::int64_t as_int() const { return std::get<std::int64_t>(m_data); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(m_data); }
    double as_float() const { return std::get<double>(m_data); }
    // Any number as a double (integers beyond 2^53 lose precision).
    double as_double() const;
    const std::string& as_string() const { return std::get<std::string>(m_data); }
    std::string& as_string() { return std::get<std::string>(m_data); }
    const Seq& as_seq() const { return std::get<Seq>(m_data); }
    Seq& as_seq() { return std::get<Seq>(m_data); }
    const Map& as_map() const { return std::get<Map>(m_data); }
    Map& as_map() { return std::get<Map>(m_data); }

    // Map helpers. find() returns the first entry whose key is the text `key`, or nullptr.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Replaces the value of the first entry with this text key, or appends a new entry.
    void set(std::string_view key, Value value);
    // Appends an entry without looking for an existing key.
    void push(Value key, Value value);
    // Sequence helper.
    void push(Value item);

    // Where the value stood in its source, when it was read from text.
    Mark mark;
    // Scalars read from YAML: the text as written (the whole quoted content for quoted scalars, the
    // plain text otherwise; empty for an empty null), and its style.
    std::string source;
    ScalarStyle style = ScalarStyle::None;
    // YAML: the node was an alias (*name). Readers that do not resolve aliases read it as null.
    bool is_alias = false;
    // YAML: the explicit tag, if one was written ("!foo", "tag:yaml.org,2002:str"); empty
    // otherwise.
    std::string tag;

    // Structural equality: kind and content (numbers of different kinds are different), ignoring
    // source, style, tag and mark.
    friend bool operator==(const Value& a, const Value& b);

  private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Seq, Map>
        m_data;
};

struct MapEntry {
    Value key;
    Value value;
    friend bool operator==(const MapEntry&, const MapEntry&) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : m_data(b) {}
inline Value::Value(int i) : m_data(std::int64_t{i}) {}
inline Value::Value(std::int64_t i) : m_data(i) {}
inline Value::Value(std::uint64_t u) : m_data(u) {}
inline Value::Value(double f) : m_data(f) {}
inline Value::Value(std::string s) : m_data(std::move(s)) {}
inline Value::Value(std::string_view s) : m_data(std::string(s)) {}
inline Value::Value(const char* s) : m_data(std::string(s)) {}
inline Value::Value(Seq seq) : m_data(std::move(seq)) {}
inline Value::Value(Map map) : m_data(std::move(map)) {}
inline Value Value::seq() { return Value(Seq{}); }
inline Value Value::map() { return Value(Map{}); }

// The kind's name for diagnostics ("null", "boolean", ...).
std::string_view kind_name(Value::Kind kind);

}  // namespace tarvic
