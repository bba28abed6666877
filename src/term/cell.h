// Cell attributes: colours, text flags, underline style and hyperlink id, packed into 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvic::term {

// A colour packed into 32 bits: the kind in the top byte, the payload (an index or r, g, b) below,
// so that comparing and copying attributes is a few word operations.
class Color {
  public:
    enum class Kind : std::uint8_t { Default = 0, Indexed = 1, Rgb = 2 };

    constexpr Color() = default;
    static constexpr Color indexed(std::uint8_t index) { return Color(Kind::Indexed, index); }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return Color(Kind::Rgb, (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b);
    }

    constexpr Kind kind() const { return static_cast<Kind>(m_bits >> 24); }
    constexpr bool is_default() const { return m_bits == 0; }
    constexpr std::uint8_t index() const { return static_cast<std::uint8_t>(m_bits); }
    constexpr std::uint8_t r() const { return static_cast<std::uint8_t>(m_bits >> 16); }
    constexpr std::uint8_t g() const { return static_cast<std::uint8_t>(m_bits >> 8); }
    constexpr std::uint8_t b() const { return static_cast<std::uint8_t>(m_bits); }
    // The packed form, equal exactly for equal colours.
    constexpr std::uint32_t bits() const { return m_bits; }

    friend constexpr bool operator==(Color, Color) = default;

  private:
    constexpr Color(Kind kind, std::uint32_t payload)
        : m_bits((static_cast<std::uint32_t>(kind) << 24) | payload) {}
    std::uint32_t m_bits = 0;
};

// Bits of `AttrFlags`.
namespace attr_flag {
inline constexpr std::uint16_t BOLD = 0x01;
inline constexpr std::uint16_t ITALIC = 0x02;
inline constexpr std::uint16_t INVERSE = 0x04;
inline constexpr std::uint16_t HIDDEN = 0x08;
inline constexpr std::uint16_t STRIKETHROUGH = 0x10;
inline constexpr std::uint16_t BLINK = 0x20;
inline constexpr std::uint16_t DIM = 0x40;
}  // namespace attr_flag

using AttrFlags = std::uint16_t;

enum class UnderlineStyle : std::uint8_t { None, Single, Double, Curly, Dotted, Dashed };

struct Attrs {
    Color fg;
    Color bg;
    Color underline_color;
    AttrFlags flags = 0;
    UnderlineStyle underline = UnderlineStyle::None;
    std::uint16_t hyperlink = 0;

    friend bool operator==(const Attrs&, const Attrs&) = default;

    // The attributes of cells made by erasing, scrolling and inserting: the colours of this pen
    // and nothing else.
    Attrs blank() const {
        Attrs out;
        out.fg = fg;
        out.bg = bg;
        return out;
    }
};

static_assert(sizeof(Attrs) <= 20, "cells stay small");

// One grid position as the rest of the system sees it. A blank holds " "; the right half of a
// wide character holds the empty text with width 0.
struct Cell {
    std::string text = " ";
    Attrs attrs;
    std::uint8_t width = 1;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// A grapheme cluster never holds more than this many bytes, pending or in a cell: a cluster
// that long is not text any more, and it would let one cell grow without limit.
inline constexpr std::size_t MAX_CLUSTER_BYTES = 128;

}  // namespace tarvic::term
