// SHA-1 as FIPS 180-4 gives it: 64-byte blocks, 80 rounds of five 32-bit words.
#include "git/objects/sha1.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "git/objects/mapped_file.h"

namespace tarvic::git {
namespace {

// One block into the state. The rounds are written out five at a time, each word of the state
// taking each place in turn, so that nothing moves between rounds; the schedule is kept in a
// ring of sixteen words.
#define TARVIC_SHA1_ROUND(a, b, c, d, e, f, k, t)                   \
    do {                                                            \
        const std::uint32_t word = t < 16 ? w[t] : next_word(w, t); \
        e += std::rotl(a, 5) + (f) + (k) + word;                    \
        b = std::rotl(b, 30);                                       \
    } while (false)
// Five rounds bring each name back to the place it started from, so a loop can repeat this with
// `t` five higher, and four passes make the twenty rounds that share one function and constant.
// `f` is a function's name here, applied to the three words that stand as b, c and d in that
// round.
#define TARVIC_SHA1_FIVE(f, k, t)                           \
    TARVIC_SHA1_ROUND(a, b, c, d, e, f(b, c, d), k, t);     \
    TARVIC_SHA1_ROUND(e, a, b, c, d, f(a, b, c), k, t + 1); \
    TARVIC_SHA1_ROUND(d, e, a, b, c, f(e, a, b), k, t + 2); \
    TARVIC_SHA1_ROUND(c, d, e, a, b, f(d, e, a), k, t + 3); \
    TARVIC_SHA1_ROUND(b, c, d, e, a, f(c, d, e), k, t + 4)

// The ring holds the last sixteen words, so adding 13, 8 and 2 modulo 16 reaches 3, 8 and 14 words
// back: for `t` = 16 it mixes w[13], w[8], w[2] and w[0]. The result replaces the word sixteen
// back, so this must run once per round, in rising order of `t`.
inline std::uint32_t next_word(std::uint32_t (&w)[16], int t) {
    const std::uint32_t word =
        std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = word;
    return word;
}
// Takes c's bit where b's is set and d's where it is clear, without needing the complement of b.
inline std::uint32_t choose(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return d ^ (b & (c ^ d));
}
inline std::uint32_t parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
inline std::uint32_t majority(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b & c) | (d & (b | c));
}

void compress(std::uint32_t (&state)[5], const unsigned char* block) {
    std::uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = big_endian32(block + 4 * t);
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
    // The rounds alone can be undone step by step; adding the state from before the block is what
    // makes this one-way and chains the blocks.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef TARVIC_SHA1_FIVE
#undef TARVIC_SHA1_ROUND

#if defined(__x86_64__)
#define TARVIC_SHA_TARGET __attribute__((target("sha,sse4.1"), always_inline)) inline

// Step `STEP` of twenty, four rounds each, of the processor's SHA instructions: the two e
// registers take turns (one feeds these rounds, the other keeps abcd), the schedule is computed
// four words at a time in four registers taken in turn.
template <int STEP>
TARVIC_SHA_TARGET void four_rounds(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i (&words)[4],
                                   const unsigned char* data, __m128i big_endian) {
    // After the first four steps this slot was prepared by the three steps before: the words of
    // step 4 go through msg1 in step 1, the xor in step 2 and msg2 in step 3. The bounds on `STEP`
    // below leave out preparation for words past step 19.
    __m128i& current = words[STEP % 4];
    if constexpr (STEP < 4) {
        current = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * STEP)), big_endian);
    }
    __m128i& e = STEP % 2 == 0 ? e0 : e1;
    __m128i& other = STEP % 2 == 0 ? e1 : e0;
    // At the start e itself is in the top lane and is simply added. Later, e is the a of four
    // rounds before, rotated, which sha1nexte takes from the abcd saved in this register.
    if constexpr (STEP == 0) {
        e = _mm_add_epi32(e, current);
    } else {
        e = _mm_sha1nexte_epu32(e, current);
    }
    // Must come before the rounds change abcd, as the next step derives its e from it.
    other = abcd;
    if constexpr (STEP >= 3 && STEP <= 18) {
        words[(STEP + 1) % 4] = _mm_sha1msg2_epu32(words[(STEP + 1) % 4], current);
    }
    // Function and constant change every twenty rounds, which is five steps: steps 0 to 4 give 0,
    // and 15 to 19 give 3.
    abcd = _mm_sha1rnds4_epu32(abcd, e, STEP / 5);
    if constexpr (STEP >= 1 && STEP <= 16) {
        words[(STEP + 3) % 4] = _mm_sha1msg1_epu32(words[(STEP + 3) % 4], current);
    }
    if constexpr (STEP >= 2 && STEP <= 17) {
        words[(STEP + 2) % 4] = _mm_xor_si128(words[(STEP + 2) % 4], current);
    }
}

template <int... STEPS>
TARVIC_SHA_TARGET void all_rounds(std::integer_sequence<int, STEPS...>, __m128i& abcd, __m128i& e0,
                                  const unsigned char* data, __m128i big_endian) {
    __m128i e1 = _mm_setzero_si128();
    __m128i words[4];
    (four_rounds<STEPS>(abcd, e0, e1, words, data, big_endian), ...);
}

// Blocks into the state through the processor's SHA instructions.
__attribute__((target("sha,sse4.1"))) void compress_accelerated(std::uint32_t (&state)[5],
                                                                const unsigned char* data,
                                                                std::size_t blocks) {
    // Reverses all sixteen bytes, which both turns each word around and puts the block's earliest
    // word in the top lane, where the instructions expect it.
    const __m128i big_endian = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcd_before = abcd;
        const __m128i e_before = e0;
        all_rounds(std::make_integer_sequence<int, 20>(), abcd, e0, data, big_endian);
        // Step 19 is odd, so it left in `e0` the abcd from before the last four rounds; this
        // rotates its a into the final e and adds the old e in one go.
        e0 = _mm_sha1nexte_epu32(e0, e_before);
        abcd = _mm_add_epi32(abcd, abcd_before);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}
#undef TARVIC_SHA_TARGET

// The SHA extensions (leaf 7, EBX bit 29) and SSE4.1 (leaf 1, ECX bit 19, with SSSE3's bit 9).
bool has_sha_instructions() {
    // Worked out on the first call and kept, since cpuid is slow to ask for each run of blocks.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 19)) == 0 || (c & (1u << 9)) == 0) {
            return false;
        }
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 29)) != 0;
    }();
    return has;
}
#endif

}  // namespace

void Sha1::compress_blocks(const unsigned char* data, std::size_t blocks) {
#if defined(__x86_64__)
    if (m_accelerated && has_sha_instructions()) return compress_accelerated(m_state, data, blocks);
#endif
    for (; blocks > 0; --blocks, data += 64) compress(m_state, data);
}

// Fills a started block first, compresses whole blocks straight from the input, then keeps the
// rest. With 40 bytes buffered and 150 given, 24 complete the buffer, 64 are compressed in place
// and 62 wait.
void Sha1::update(std::string_view bytes) {
    // An empty view may point nowhere, and nothing is copied from it.
    if (bytes.empty()) return;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    m_length += size;
    if (m_buffered != 0) {
        const std::size_t take = std::min(size, sizeof m_buffer - m_buffered);
        std::memcpy(m_buffer + m_buffered, data, take);
        m_buffered += take;
        data += take;
        size -= take;
        // The input is used up here; going on would set `m_buffered` to 0 and lose what waits.
        if (m_buffered < sizeof m_buffer) return;
        compress_blocks(m_buffer, 1);
        m_buffered = 0;
    }
    const std::size_t whole = size / sizeof m_buffer;
    compress_blocks(data, whole);
    data += whole * sizeof m_buffer;
    size -= whole * sizeof m_buffer;
    std::memcpy(m_buffer, data, size);
    // Less than a full block remains, which leaves `finish()` room for its 0x80 byte.
    m_buffered = size;
}

// Call it once, after the last `update()`: the padding goes into the state itself, which is not
// restored.
std::array<std::uint8_t, 20> Sha1::finish() {
    // A one bit, zeros and the length in bits end the last block, or a block after it.
    const std::uint64_t bits = m_length * 8;
    unsigned char tail[128] = {};
    std::memcpy(tail, m_buffer, m_buffered);
    tail[m_buffered] = 0x80;
    // The mark and the length take nine bytes: 55 buffered bytes still fit one block, 56 need a
    // second.
    const std::size_t blocks = m_buffered < 56 ? 1 : 2;
    for (int k = 0; k < 8; ++k) {
        tail[blocks * 64 - 1 - k] = static_cast<unsigned char>(bits >> 8 * k);
    }
    compress_blocks(tail, blocks);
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

ObjectHash::ObjectHash(std::string_view type, std::uint64_t size) {
    m_sum.update(type);
    m_sum.update(" ");
    m_sum.update(std::to_string(size));
    // The length is given because a view made from the bare literal would stop at the zero byte
    // and be empty.
    m_sum.update(std::string_view("\0", 1));
}

// For "blob" and "hello" the sum covers "blob 5", a zero byte and "hello".
ObjectId object_id(std::string_view type, std::string_view content) {
    ObjectHash sum(type, content.size());
    sum.update(content);
    return sum.finish();
}

ObjectId blob_id(std::string_view content) { return object_id("blob", content); }

}  // namespace tarvic::git
