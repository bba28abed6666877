// UTF-8 validation by the well-formed byte sequences of the Unicode standard (no overlongs, no
// surrogates, nothing above U+10FFFF).
#include "cli/args/utf8.h"

namespace tarvic::cli::args {
namespace {

// Steps through raw bytes one UTF-8 sequence at a time. The lead byte fixes the length of a
// sequence and the range of its second byte, and a length of 0 marks a byte that starts nothing
// valid. The public functions share that check and differ in their answer to 0: refuse the text,
// substitute a replacement character, or count a single byte.
bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The length of the well-formed sequence at `pos`, or 0 when none starts there.
std::size_t valid_sequence_length(std::string_view text, std::size_t pos) {
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut short by the
    // end of the text fails the range checks below.
    const auto at = [&](std::size_t k) -> unsigned char {
        return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0;
    };
    const unsigned char c = at(0);
    if (c < 0x80) return 1;
    // Limits for the second byte, narrowed for four lead bytes. E0 9F BF, for instance, would
    // spell U+07FF, which fits in two bytes, so after E0 the second byte starts at A0.
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t length = 0;
    // C0 and C1 are left out because they could only begin overlong forms.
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
        return 0;
    }
    if (!in(at(1), lo, hi)) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!in(at(k), 0x80, 0xBF)) return 0;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = valid_sequence_length(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string to_lossy(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = valid_sequence_length(text, pos);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Advancing a single byte lets a valid character right after a bad byte survive. A
            // text ending in the cut-off pair E2 82 yields two replacement characters.
            ++pos;
        } else {
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const std::size_t length = valid_sequence_length(text, pos);
    // Never 0, so a caller that steps by this length keeps moving forward.
    return length == 0 ? 1 : length;
}

}  // namespace tarvic::cli::args
