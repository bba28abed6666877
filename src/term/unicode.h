// Grapheme clusters and display widths: the decoding and grouping of printable bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvic::term {

namespace unicode {

// Columns a cluster takes: 0, 1 or 2 (ambiguous-width characters count 1).
std::uint8_t width_of(std::string_view text);

}  // namespace unicode

struct Cluster {
    std::string text;
    std::uint8_t width = 0;
};

// Decodes printable bytes from UTF-8 and groups them into extended grapheme clusters. The last
// cluster stays pending, since the next character may still join it.
class GraphemeBuffer {
  public:
    // Takes one byte; returns the cluster this byte completed, if any (never more than one, as
    // each byte adds at most one character).
    std::optional<Cluster> push(std::uint8_t byte);
    // A whole, well-formed character, with no sequence begun: the same as pushing its bytes.
    std::optional<Cluster> push_code_point(char32_t cp) { return add(cp); }

    // Moves the pending cluster out; bytes of an incomplete sequence stay.
    std::string take_pending_text();

    // Whether a UTF-8 sequence has begun and not finished.
    bool has_pending_bytes() const { return m_byte_count > 0; }
    // Whether a cluster or a sequence is pending: with neither, the next character starts afresh.
    bool empty() const { return m_byte_count == 0 && m_text.empty(); }
    const std::string& pending_text() const { return m_text; }

    // Drops everything pending.
    void clear();

  private:
    std::optional<Cluster> add(char32_t cp);

    std::array<std::uint8_t, 4> m_bytes{};
    int m_byte_count = 0;
    std::string m_text;
    char32_t m_last = 0;
    // utf8proc's segmentation state between the last character and the next.
    std::int32_t m_break_state = 0;
};

}  // namespace tarvic::term
