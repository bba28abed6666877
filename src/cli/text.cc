// Lossy UTF-8 decoding by the well-formed byte sequences of the Unicode standard (no overlongs, no
// surrogates, nothing above U+10FFFF).
#include "cli/text.h"

namespace tarvic::cli {
namespace {

// Sorts bytes into whole UTF-8 characters and ill-formed parts without computing code points. One
// classifier looks at a position and tells how many bytes belong together and whether they are
// valid; the lossy copy steps through the text by that length, while the length query asks about a
// single position.
bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

struct Sequence {
    std::size_t length;  // bytes taken: the whole character, or the maximal ill-formed part
    bool valid;
};

Sequence sequence_at(std::string_view text, std::size_t pos) {
    const auto at = [&](std::size_t k) -> unsigned char {
        // Reading past the end gives 0, which no continuation range contains, so a truncated
        // character fails like any other ill-formed one.
        return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0;
    };
    const unsigned char c = at(0);
    if (c < 0x80) return {1, true};
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t length = 0;
    if (in(c, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(c, 0xE0, 0xEF)) {
        length = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (in(c, 0xF0, 0xF4)) {
        length = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // The k bytes before the mismatch form the part: E2 80 followed by "x" fails at k = 2, and
        // "x" is then read afresh.
        if (!in(at(k), k == 1 ? lo : 0x80, k == 1 ? hi : 0xBF)) return {k, false};
    }
    return {length, true};
}

}  // namespace

std::string to_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Sequence seq = sequence_at(text, pos);
        if (seq.valid) {
            out.append(text.substr(pos, seq.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        pos += seq.length;
    }
    return out;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const Sequence seq = sequence_at(text, pos);
    // Unlike `to_lossy`, steps over an ill-formed part one byte at a time: E2 80 gives 1, not 2.
    return seq.valid ? seq.length : 1;
}

}  // namespace tarvic::cli
