// Grapheme clusters and display widths: the decoding and grouping of printable bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "term/cell.h"

namespace tarvic::term {

namespace unicode {

// Columns a cluster takes: 0, 1 or 2 (ambiguous-width characters count 1).
std::uint8_t width_of(std::string_view text);
// The same for a cluster of the one code point `cp`.
std::uint8_t width_of(char32_t cp);

// The code point's own width in the Unicode tables (0, 1 or 2), without the emulator's rules for
// controls shown as text and for variation selectors: how another terminal lays out text we write
// to it.
int standard_width(char32_t cp);

namespace detail {
// The properties of every code point, in blocks of 256 worked out from utf8proc on first use:
// text touches few blocks, and a lookup of a block already there is two loads, inline.
inline constexpr std::size_t PROPERTY_BLOCK_BITS = 8;
inline constexpr std::size_t PROPERTY_BLOCK_COUNT = 0x110000 >> PROPERTY_BLOCK_BITS;
extern std::atomic<const std::uint8_t*> property_blocks[PROPERTY_BLOCK_COUNT];
// The lookup that fills a missing block, and takes code points past Unicode's end.
std::uint8_t properties_slow(char32_t cp);
}  // namespace detail

// A code point's properties in one byte: its grapheme break class (utf8proc's numbering) in the
// low five bits, width_of(cp) above them, and PLAIN on top.
inline std::uint8_t properties(char32_t cp) {
    if (cp < 0x110000) {
        const std::uint8_t* block = detail::property_blocks[cp >> detail::PROPERTY_BLOCK_BITS].load(
            std::memory_order_acquire);
        if (block) return block[cp & ((1u << detail::PROPERTY_BLOCK_BITS) - 1)];
    }
    return detail::properties_slow(cp);
}
inline constexpr std::uint8_t CLASS_MASK = 0x1F;
inline constexpr int WIDTH_SHIFT = 5;
// A code point of width 1 or 2 whose break class is one of those (Other, Extended_Pictographic,
// Hangul LV and LVT syllables) between which there is always a boundary: after another such
// code point it starts a cluster of its own, with no segmentation state to consult.
inline constexpr std::uint8_t PLAIN = 0x80;
// The properties of every printable ASCII character: class Other, width 1, plain.
inline constexpr std::uint8_t PRINTABLE_ASCII = 1 | 1 << WIDTH_SHIFT | PLAIN;
// Those classes as a mask of class numbers (checked against utf8proc's where it is used).
inline constexpr std::uint32_t PLAIN_CLASSES = (1u << 1) | (1u << 19) | (1u << 9) | (1u << 10);

}  // namespace unicode

struct Cluster {
    std::string text;
    std::uint8_t width = 0;
};

// A cluster to place: its text, its width, and its code point when it is exactly one (else 0).
struct ClusterView {
    std::string_view text;
    std::uint8_t width = 0;
    char32_t code_point = 0;
};

// A cluster of one code point of width 1 or 2, what nearly all text is made of.
struct SimpleCluster {
    char32_t code_point;
    std::uint8_t width;
};

// Printable ASCII bytes in a row that are placed as such, without grapheme grouping.
inline constexpr std::size_t ASCII_STRETCH = 8;

// Decodes printable bytes from UTF-8 and groups them into extended grapheme clusters. The last
// cluster stays pending, since the next character may still join it.
class GraphemeBuffer {
  public:
    // Takes one byte; returns whether it completed a cluster, which completed() then shows (never
    // more than one, as each byte adds at most one character).
    bool push(std::uint8_t byte);
    // A whole, well-formed character, with no sequence begun: the same as pushing its bytes.
    bool push_code_point(char32_t cp) { return add(cp, unicode::properties(cp)); }
    // The same, with the code point's unicode::properties at hand.
    bool push_code_point(char32_t cp, std::uint8_t properties) { return add(cp, properties); }

    // What push_plain did with a code point.
    enum class Plain : std::uint8_t { NotTaken, Pending, Completed };
    // The fast path of push_code_point for a whole, well-formed character `cp` with
    // unicode::properties `properties`: when both it and the pending cluster are one PLAIN code
    // point (or nothing is pending), it starts a cluster of its own and the pending one
    // completes as `done`, with no segmentation rules to apply. Anything else is NotTaken and
    // goes to push_code_point.
    Plain push_plain(char32_t cp, std::uint8_t properties, SimpleCluster& done) {
        if (!(properties & unicode::PLAIN) || m_byte_count != 0) return Plain::NotTaken;
        if (!m_has_pending) {
            start(cp, properties);
            m_break_state = 0;
            return Plain::Pending;
        }
        if (!m_single || !(m_last_properties & unicode::PLAIN) || !plain_state()) {
            return Plain::NotTaken;
        }
        done = SimpleCluster{m_last, width_bits(m_last_properties)};
        start(cp, properties);
        m_break_state = properties & unicode::CLASS_MASK;
        return Plain::Completed;
    }

    // Whether push_plain would complete the pending cluster for any PLAIN code point.
    bool plain_pending() const {
        return m_has_pending && m_byte_count == 0 && m_single &&
               (m_last_properties & unicode::PLAIN) && plain_state();
    }
    // With plain_pending(): push_plain for each whole PLAIN character of bytes[at, size) while
    // each completes a cluster, the completed ones written to `out` (at most `room`, their count
    // to `taken`). Stops before anything else, and before a stretch of ASCII_STRETCH ASCII bytes,
    // which have a faster path of their own. Returns where it stopped. A loop over the bytes
    // with the pending cluster in registers: text is mostly such characters.
    std::size_t push_plain_run(const std::uint8_t* bytes, std::size_t size, std::size_t at,
                               SimpleCluster* out, std::size_t room, std::size_t& taken);

    // Completes the pending cluster, if there is one; bytes of an incomplete sequence stay.
    bool take_pending();

    // The cluster the last call that returned true completed, valid until the next call.
    const ClusterView& completed() const { return m_completed; }

    // Whether a UTF-8 sequence has begun and not finished.
    bool has_pending_bytes() const { return m_byte_count > 0; }
    // Whether a cluster or a sequence is pending: with neither, the next character starts afresh.
    bool empty() const { return m_byte_count == 0 && !m_has_pending; }

    // Drops everything pending.
    void clear();

  private:
    static std::uint8_t width_bits(std::uint8_t properties) {
        return static_cast<std::uint8_t>(properties >> unicode::WIDTH_SHIFT & 3);
    }
    // Whether the segmentation state after the pending cluster makes a boundary before any
    // PLAIN code point (and no other rule applies to it): at the start (the state is then the
    // last code point's class) or after a PLAIN class.
    bool plain_state() const {
        return m_break_state == 0 || ((unicode::PLAIN_CLASSES >> m_break_state) & 1) != 0;
    }
    bool add(char32_t cp, std::uint8_t properties);
    // Hands out the pending cluster and leaves none pending.
    void complete();
    // Makes `cp` alone the pending cluster (its text is written once something joins it or it
    // completes).
    void start(char32_t cp, std::uint8_t properties) {
        m_last = cp;
        m_last_properties = properties;
        m_single = true;
        m_has_pending = true;
    }

    std::array<std::uint8_t, 4> m_bytes{};
    int m_byte_count = 0;
    // The pending cluster and the last one completed (whose view is out), in turn: completing a
    // cluster copies nothing.
    std::array<std::array<char, MAX_CLUSTER_BYTES>, 2> m_texts{};
    std::array<std::size_t, 2> m_sizes{};
    std::size_t m_pending = 0;
    ClusterView m_completed;
    char32_t m_last = 0;
    // unicode::properties of m_last.
    std::uint8_t m_last_properties = 0;
    bool m_has_pending = false;
    // The pending cluster is the one code point m_last, its text not written yet.
    bool m_single = false;
    // utf8proc's segmentation state between the last character and the next.
    std::int32_t m_break_state = 0;
};

}  // namespace tarvic::term
