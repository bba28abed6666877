// Text codecs of OSC arguments: colour specs and percent-encoding.
#include <string>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "term/osc/osc.h"

namespace tarvic::term::osc {
namespace {

// A two-byte group of "#rrggbb"; "+f" is accepted as a sign and one digit.
std::optional<std::uint8_t> hash_group(std::string_view group) {
    // Reads both bytes unconditionally, so the caller must pass exactly two. With a sign the
    // single digit is the value itself: "+f" gives 15.
    if (group[0] == '+') {
        int v = hex_digit_value(group[1]);
        return v < 0 ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(v));
    }
    int hi = hex_digit_value(group[0]), lo = hex_digit_value(group[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

std::optional<std::uint8_t> parse_hex_channel(std::string_view text) {
    text = tarvic::unicode::trim(text);
    // The limit of four characters includes a leading '+' and keeps `v` within 16 bits.
    if (text.empty() || text.size() > 4) return std::nullopt;
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) {
        int d = hex_digit_value(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    // Scales the value to 8 bits by the width of the text: "f" gives 15 * 17 = 255, "80" gives
    // 128, "fff" gives 4095 / 16 = 255 and "ffff" gives 65535 / 256 = 255. The width counts the
    // sign, so "+f" is two wide and gives 15.
    switch (text.size()) {
        case 1:
            return static_cast<std::uint8_t>(v * 17);
        case 2:
            return static_cast<std::uint8_t>(v);
        case 3:
            return static_cast<std::uint8_t>(v / 16);
        default:
            return static_cast<std::uint8_t>(v / 256);
    }
}

std::optional<PaletteRgb> parse_rgb_color(std::string_view text) {
    text = tarvic::unicode::trim(text);
    if (!text.empty() && text.front() == '#') {
        // Exactly '#' and six more bytes, which is what makes the three two-byte groups below
        // complete.
        if (text.size() != 7) return std::nullopt;
        auto r = hash_group(text.substr(1, 2));
        auto g = hash_group(text.substr(3, 2));
        auto b = hash_group(text.substr(5, 2));
        if (!r || !g || !b) return std::nullopt;
        return PaletteRgb{*r, *g, *b};
    }
    constexpr std::string_view PREFIX = "rgb:";
    if (text.substr(0, PREFIX.size()) != PREFIX) return std::nullopt;
    std::string_view rest = text.substr(PREFIX.size());
    std::size_t first = rest.find('/');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = rest.find('/', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // A third '/' only marks where blue ends, and what follows it is ignored: "rgb:ff/80/00/11"
    // gives 255, 128, 0. An empty channel is refused by `parse_hex_channel`.
    std::size_t third = rest.find('/', second + 1);
    auto r = parse_hex_channel(rest.substr(0, first));
    auto g = parse_hex_channel(rest.substr(first + 1, second - first - 1));
    auto b = parse_hex_channel(rest.substr(
        second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));
    if (!r || !g || !b) return std::nullopt;
    return PaletteRgb{*r, *g, *b};
}

std::string percent_decode(std::string_view text) {
    // Bytes are decoded first and checked as UTF-8 afterwards, so a character spread over several
    // escapes survives: "%C3%A9" becomes "é".
    return utf8::lossy(percent_decoded_bytes(text));
}

}  // namespace tarvic::term::osc
