// Reading the daemon's messages straight from their JSON text, without a value tree. The text is
// checked as the tree reader checks it, each object is split into its members, and every member
// is read from its own text: a generic member is kept as the text itself, a byte list goes
// straight into bytes. The direct reader answers only where it is sure of the answer: on
// anything it leaves to the tree (any error, a key written with an escape, a generic member not
// in its compact form) it gives none, and the caller reads the message through the tree, which
// gives the same message or the exact error.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "daemon/wire.h"

namespace tarvic::daemon::wire::text {

// One well-formed JSON value without the white space around it.
struct Span {
    std::string_view text;
    // How many arrays and objects stand around it.
    std::uint32_t depth = 0;
    // Whether the text is the compact form append_value writes of its value.
    bool compact = false;
};

// One member of an object: its key as written (without escapes) and its value.
struct Member {
    std::string_view key;
    Span value;
};

// The members of an object, in the order written.
class Members {
  public:
    // None when the span is not an object or one of its keys holds an escape.
    static std::optional<Members> open(Span object);
    // The object that a whole text holds (white space around it allowed), the text checked as
    // json::parse checks it: none where json::parse fails, or the value is not such an object.
    static std::optional<Members> open_document(std::string_view text);

    // The member under `key`, or nullptr when there is none; none when the key is given twice.
    std::optional<const Span*> get(std::string_view key) const;

  private:
    std::vector<Member> m_members;
};

// T read by its Codec from a value tree of the member alone; none where that fails.
template <class T>
std::optional<T> read_through_tree(Span span) {
    auto value = json::parse(span.text);
    if (!value.ok()) return std::nullopt;
    auto read = Codec<T>::read(*value);
    if (!read.ok()) return std::nullopt;
    return std::move(read).value();
}

// TextCodec<T>::read: the member type T from its text; none when the tree must decide. Types
// without a direct reader go through a value tree of the member alone.
template <class T>
struct TextCodec {
    static std::optional<T> read(Span span) { return read_through_tree<T>(span); }
};

template <>
struct TextCodec<std::string> {
    static std::optional<std::string> read(Span span);
};

template <>
struct TextCodec<bool> {
    static std::optional<bool> read(Span span);
};

// Plain integers in range; a minus sign only where N is signed.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max);
std::optional<std::int64_t> read_signed(std::string_view text, std::int64_t min, std::int64_t max);

template <class N>
struct IntegerTextCodec {
    static std::optional<N> read(Span span) {
        if constexpr (std::is_signed_v<N>) {
            auto n = read_signed(span.text, std::numeric_limits<N>::min(),
                                 std::numeric_limits<N>::max());
            return n ? std::optional<N>(static_cast<N>(*n)) : std::nullopt;
        } else {
            auto n = read_unsigned(span.text, std::numeric_limits<N>::max());
            return n ? std::optional<N>(static_cast<N>(*n)) : std::nullopt;
        }
    }
};
template <>
struct TextCodec<std::uint16_t> : IntegerTextCodec<std::uint16_t> {};
template <>
struct TextCodec<std::uint32_t> : IntegerTextCodec<std::uint32_t> {};
template <>
struct TextCodec<std::uint64_t> : IntegerTextCodec<std::uint64_t> {};
template <>
struct TextCodec<std::int32_t> : IntegerTextCodec<std::int32_t> {};

template <>
struct TextCodec<Bytes> {
    static std::optional<Bytes> read(Span span);
};

template <>
struct TextCodec<types::RawJson> {
    static std::optional<types::RawJson> read(Span span);
};

// Defined beside the session events' member tables.
template <>
struct TextCodec<types::SessionEvent> {
    static std::optional<types::SessionEvent> read(Span span);
};

// ---- records and internally tagged unions, following the member tables of wire.h ----

template <class T, class M>
bool read_field(const Members& members, const Field<T, M>& f, T& record) {
    const std::optional<const Span*> found = members.get(f.key);
    if (!found) return false;
    const Span* span = *found;
    M& out = record.*f.member;
    if constexpr (IsOptional<M>::value) {
        if (!span || span->text == "null") {
            out.reset();
            return true;
        }
        auto value = TextCodec<typename M::value_type>::read(*span);
        if (!value) return false;
        out = std::move(*value);
    } else if (span) {
        auto value = TextCodec<M>::read(*span);
        if (!value) return false;
        out = std::move(*value);
    } else if (f.rule == Rule::DefaultWhenMissing) {
        out = M{};
    } else {
        return false;
    }
    return true;
}

template <class T, class Fields>
std::optional<T> read_fields(const Members& members, const Fields& fields) {
    T record{};
    const bool ok = std::apply(
        [&](const auto&... f) { return (read_field(members, f, record) && ...); }, fields);
    if (!ok) return std::nullopt;
    return record;
}

template <class T, class Fields>
std::optional<T> read_record(Span span, const Fields& fields) {
    const std::optional<Members> members = Members::open(span);
    if (!members) return std::nullopt;
    return read_fields<T>(*members, fields);
}

// The index of a name given as a string without escapes.
std::optional<std::size_t> name_index(const Span* span, std::span<const std::string_view> names);

template <class V, class A>
std::optional<V> read_alternative(const Members& members) {
    auto record = read_fields<A>(members, fields(static_cast<const A*>(nullptr)));
    if (!record) return std::nullopt;
    return V{std::move(*record)};
}

template <class V, std::size_t... I>
std::optional<V> read_alternative_at(const Members& members, std::size_t index,
                                     std::index_sequence<I...>) {
    using Reader = std::optional<V> (*)(const Members&);
    static constexpr Reader READERS[] = {&read_alternative<V, std::variant_alternative_t<I, V>>...};
    return READERS[index](members);
}

template <class V>
std::optional<V> read_union(const std::optional<Members>& members,
                            std::span<const std::string_view> names) {
    if (!members) return std::nullopt;
    const std::optional<const Span*> tag = members->get("type");
    if (!tag) return std::nullopt;
    const std::optional<std::size_t> index = name_index(*tag, names);
    if (!index) return std::nullopt;
    return read_alternative_at<V>(*members, *index,
                                  std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class V>
std::optional<V> read_union(Span span, std::span<const std::string_view> names) {
    return read_union<V>(Members::open(span), names);
}

// A whole message (a request or response payload).
template <class V>
std::optional<V> read_message(std::string_view payload, std::span<const std::string_view> names) {
    return read_union<V>(Members::open_document(payload), names);
}

}  // namespace tarvic::daemon::wire::text
