// Grapheme clusters and display widths: the decoding and grouping of printable bytes.
#pragma once

#include <array>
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

// Decodes printable bytes from UTF-8 and groups them into extended grapheme clusters. The last
// cluster stays pending, since the next character may still join it.
class GraphemeBuffer {
  public:
    // Takes one byte; returns whether it completed a cluster, which completed() then shows (never
    // more than one, as each byte adds at most one character).
    bool push(std::uint8_t byte);
    // A whole, well-formed character, with no sequence begun: the same as pushing its bytes.
    bool push_code_point(char32_t cp) { return add(cp); }

    // Completes the pending cluster, if there is one; bytes of an incomplete sequence stay.
    bool take_pending();

    // The cluster the last call that returned true completed, valid until the next call.
    const ClusterView& completed() const { return m_completed; }

    // Whether a UTF-8 sequence has begun and not finished.
    bool has_pending_bytes() const { return m_byte_count > 0; }
    // Whether a cluster or a sequence is pending: with neither, the next character starts afresh.
    bool empty() const { return m_byte_count == 0 && m_sizes[m_pending] == 0; }

    // Drops everything pending.
    void clear();

  private:
    bool add(char32_t cp);
    // Hands out the pending cluster and leaves none pending.
    void complete();
    void start(char32_t cp, int boundclass, std::uint8_t width);

    std::array<std::uint8_t, 4> m_bytes{};
    int m_byte_count = 0;
    // The pending cluster and the last one completed (whose view is out), in turn: completing a
    // cluster copies nothing.
    std::array<std::array<char, MAX_CLUSTER_BYTES>, 2> m_texts{};
    std::array<std::size_t, 2> m_sizes{};
    std::size_t m_pending = 0;
    ClusterView m_completed;
    char32_t m_last = 0;
    // utf8proc's grapheme class of m_last.
    int m_last_class = 0;
    // The pending cluster is the one code point m_last, of width m_single_width.
    bool m_single = false;
    std::uint8_t m_single_width = 0;
    // utf8proc's segmentation state between the last character and the next.
    std::int32_t m_break_state = 0;
};

}  // namespace tarvic::term
