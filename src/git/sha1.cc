// SHA-1 as FIPS 180-4 gives it: 64-byte blocks, 80 rounds of five 32-bit words.
#include "git/sha1.h"

#include <bit>
#include <cstring>

namespace tarvic::git {
namespace {

std::uint32_t load_big_endian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// One block into the state. The rounds are written out five at a time, each word of the state
// taking each place in turn, so that nothing moves between rounds; the schedule is kept in a
// ring of sixteen words.
#define TARVIC_SHA1_ROUND(a, b, c, d, e, f, k, t)                   \
    do {                                                            \
        const std::uint32_t word = t < 16 ? w[t] : next_word(w, t); \
        e += std::rotl(a, 5) + (f) + (k) + word;                    \
        b = std::rotl(b, 30);                                       \
    } while (false)
#define TARVIC_SHA1_FIVE(f, k, t)                           \
    TARVIC_SHA1_ROUND(a, b, c, d, e, f(b, c, d), k, t);     \
    TARVIC_SHA1_ROUND(e, a, b, c, d, f(a, b, c), k, t + 1); \
    TARVIC_SHA1_ROUND(d, e, a, b, c, f(e, a, b), k, t + 2); \
    TARVIC_SHA1_ROUND(c, d, e, a, b, f(d, e, a), k, t + 3); \
    TARVIC_SHA1_ROUND(b, c, d, e, a, f(c, d, e), k, t + 4)

inline std::uint32_t next_word(std::uint32_t (&w)[16], int t) {
    const std::uint32_t word =
        std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = word;
    return word;
}
inline std::uint32_t choose(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return d ^ (b & (c ^ d));
}
inline std::uint32_t parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
inline std::uint32_t majority(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b & c) | (d & (b | c));
}

void compress(std::uint32_t (&state)[5], const unsigned char* block) {
    std::uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = load_big_endian(block + 4 * t);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 20; t += 5) {
        TARVIC_SHA1_FIVE(choose, 0x5a827999u, t);
    }
    for (int t = 20; t < 40; t += 5) {
        TARVIC_SHA1_FIVE(parity, 0x6ed9eba1u, t);
    }
    for (int t = 40; t < 60; t += 5) {
        TARVIC_SHA1_FIVE(majority, 0x8f1bbcdcu, t);
    }
    for (int t = 60; t < 80; t += 5) {
        TARVIC_SHA1_FIVE(parity, 0xca62c1d6u, t);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef TARVIC_SHA1_FIVE
#undef TARVIC_SHA1_ROUND

}  // namespace

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
    std::uint32_t state[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) compress(state, data + at);
    // The last bytes, a one bit, zeros and the length in bits: one block or two.
    unsigned char tail[128] = {};
    const std::size_t left = bytes.size() - whole;
    if (left != 0) std::memcpy(tail, data + whole, left);
    tail[left] = 0x80;
    const std::size_t blocks = left < 56 ? 1 : 2;
    const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
    for (int k = 0; k < 8; ++k)
        tail[blocks * 64 - 1 - k] = static_cast<unsigned char>(bits >> 8 * k);
    for (std::size_t k = 0; k < blocks; ++k) compress(state, tail + 64 * k);
    std::array<std::uint8_t, 20> out{};
    for (int k = 0; k < 5; ++k) {
        for (int j = 0; j < 4; ++j)
            out[4 * k + j] = static_cast<std::uint8_t>(state[k] >> (24 - 8 * j));
    }
    return out;
}

}  // namespace tarvic::git
