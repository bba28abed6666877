// Base64 encoding and strict decoding.
#include "base/base64.h"

#include <cstdint>

namespace tarvic::base64 {

namespace {

// Turns bytes into padded base64 text and back. encode wraps encode_append, which sizes the output
// once and fills it from three-byte groups; decode reverses this in four-character groups and
// gives up at the first one it cannot accept. Both directions pack a group into the low 24 bits of
// an integer.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Goes through unsigned char because plain char may be signed: 0xFF would then widen to 0xFFFFFFFF
// and overwrite the neighbouring bytes of the group.
std::uint32_t byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    encode_append(out, bytes);
    return out;
}

void encode_append(std::string& text, std::string_view bytes) {
    const std::size_t start = text.size();
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The '=' fill is the
    // padding, so the tail below writes only characters that carry data. `bytes` must not view
    // `text`, whose storage may move here.
    text.resize(start + (bytes.size() + 2) / 3 * 4, '=');
    char* out = text.data() + start;
    std::size_t o = 0, i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t bits =
            byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
        out[o++] = ALPHABET[bits >> 18];
        out[o++] = ALPHABET[(bits >> 12) & 0x3F];
        out[o++] = ALPHABET[(bits >> 6) & 0x3F];
        out[o++] = ALPHABET[bits & 0x3F];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t bits = byte_at(bytes, i) << 16 | (rest == 2 ? byte_at(bytes, i + 1) << 8 : 0);
        out[o++] = ALPHABET[bits >> 18];
        out[o++] = ALPHABET[(bits >> 12) & 0x3F];
        if (rest == 2) out[o] = ALPHABET[(bits >> 6) & 0x3F];
    }
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // In any earlier group '=' reaches value_of and is refused, as in "Zg==Zg==".
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            int v = k >= 4 - pad ? 0 : value_of(text[i + static_cast<std::size_t>(k)]);
            if (v < 0) return std::nullopt;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        // The bits that padding leaves over must be zero.
        if ((pad == 1 && (bits & 0xFF) != 0) || (pad == 2 && (bits & 0xFFFF) != 0)) {
            // "Zh==" stops here: 'h' is 33, whose low bit lands on bit 12. Accepting it would give
            // "f" a second spelling beside "Zg==".
            return std::nullopt;
        }
        out.push_back(static_cast<char>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

}  // namespace tarvic::base64
