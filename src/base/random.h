// Cryptographically strong random bytes, and unbiased indexes and texts drawn from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvic {

// Where random bytes come from; tests substitute a fixed sequence.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Fills every byte of `out`.
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The kernel's generator (getrandom(2)); safe to use from any thread. It cannot fail on a
// supported kernel; where it is missing, /dev/urandom stands in, and when neither gives bytes
// the process stops rather than hand out predictable ids.
RandomSource& system_random();

// Gives the bytes of the given 64-bit words (little-endian) in order, starting over after the
// last. random_index(n) consumes one word and gives word % n for every word below n (larger words
// near 2^64 can be drawn again to avoid bias).
class FixedRandom final : public RandomSource {
  public:
    explicit FixedRandom(std::vector<std::uint64_t> words);
    void fill(std::span<std::uint8_t> out) override;

  private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_next = 0;
};

// A uniformly distributed number in [0, n); n must be at least 1.
std::size_t random_index(RandomSource& source, std::size_t n);

// `length` characters drawn independently and uniformly from `alphabet` (bytes; not empty).
std::string random_string(RandomSource& source, std::string_view alphabet, std::size_t length);

}  // namespace tarvic
