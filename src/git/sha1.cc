// SHA-1 as FIPS 180-4 gives it: 64-byte blocks, 80 rounds of five 32-bit words.
#include "git/sha1.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace tarvic::git {
namespace {

// Computes SHA-1 digests of bytes fed in pieces, and git blob ids on top of them. update cuts its
// input into 64-byte blocks, holding an incomplete one in m_buffer, and compress folds each block
// into m_state. finish pads what is still held, folds that in too and reads the digest out of
// m_state, so it comes after the last update.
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
// After five rounds every word is back under its own name, so a loop may repeat this only in steps
// of five.
#define TARVIC_SHA1_FIVE(f, k, t)                           \
    TARVIC_SHA1_ROUND(a, b, c, d, e, f(b, c, d), k, t);     \
    TARVIC_SHA1_ROUND(e, a, b, c, d, f(a, b, c), k, t + 1); \
    TARVIC_SHA1_ROUND(d, e, a, b, c, f(e, a, b), k, t + 2); \
    TARVIC_SHA1_ROUND(c, d, e, a, b, f(d, e, a), k, t + 3); \
    TARVIC_SHA1_ROUND(b, c, d, e, a, f(c, d, e), k, t + 4)

// The ring holds the last sixteen words, so this must run once for each t, in rising order. For t
// = 16 it mixes slots 13, 8, 2 and 0, then overwrites slot 0, the oldest.
inline std::uint32_t next_word(std::uint32_t (&w)[16], int t) {
    const std::uint32_t word =
        std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = word;
    return word;
}
// Takes c's bit where b has a one and d's where it has a zero.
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
    // The block's result is added to the earlier state, modulo 2^32, which chains the blocks.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef TARVIC_SHA1_FIVE
#undef TARVIC_SHA1_ROUND

}  // namespace

void Sha1::update(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    m_length += size;
    // Held bytes come first: with 10 held and 100 arriving, 54 fill the block and 46 are held
    // afterwards.
    if (m_buffered != 0) {
        const std::size_t take = std::min(size, sizeof m_buffer - m_buffered);
        std::memcpy(m_buffer + m_buffered, data, take);
        m_buffered += take;
        data += take;
        size -= take;
        if (m_buffered < sizeof m_buffer) return;
        compress(m_state, m_buffer);
        m_buffered = 0;
    }
    for (; size >= sizeof m_buffer; data += sizeof m_buffer, size -= sizeof m_buffer) {
        compress(m_state, data);
    }
    // Fewer than 64 bytes remain here, so the buffer is never left full; finish relies on that for
    // its marker byte.
    std::memcpy(m_buffer, data, size);
    m_buffered = size;
}

std::array<std::uint8_t, 20> Sha1::finish() {
    // A one bit, zeros and the length in bits end the last block, or a block after it.
    const std::uint64_t bits = m_length * 8;
    unsigned char tail[128] = {};
    std::memcpy(tail, m_buffer, m_buffered);
    tail[m_buffered] = 0x80;
    // The marker and the 8-byte length need nine bytes: 55 held bytes just fit one block, 56 need
    // a second.
    const std::size_t blocks = m_buffered < 56 ? 1 : 2;
    for (int k = 0; k < 8; ++k) {
        // Big-endian, lowest byte last: three bytes of input give 24 bits, so the block ends in
        // 0x18.
        tail[blocks * 64 - 1 - k] = static_cast<unsigned char>(bits >> 8 * k);
    }
    for (std::size_t k = 0; k < blocks; ++k) compress(m_state, tail + 64 * k);
    std::array<std::uint8_t, 20> out{};
    for (int k = 0; k < 5; ++k) {
        for (int j = 0; j < 4; ++j) {
            out[4 * k + j] = static_cast<std::uint8_t>(m_state[k] >> (24 - 8 * j));
        }
    }
    return out;
}

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
    Sha1 sum;
    sum.update(bytes);
    return sum.finish();
}

ObjectId blob_id(std::string_view content) {
    Sha1 sum;
    sum.update("blob ");
    sum.update(std::to_string(content.size()));
    // The explicit length keeps the zero byte, which a plain literal would lose; "hello" is hashed
    // as "blob 5", a zero byte, then "hello".
    sum.update(std::string_view("\0", 1));
    sum.update(content);
    return ObjectId{sum.finish()};
}

}  // namespace tarvic::git
