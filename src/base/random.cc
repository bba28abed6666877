// Random bytes from getrandom(2), and rejection sampling for unbiased choices.
#include "base/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tarvic {

namespace {

// Takes the error as an argument because errno may be overwritten before the message is printed.
[[noreturn]] void no_random_bytes(int error) {
    std::fprintf(stderr, "tarvic: no random bytes available: %s\n", std::strerror(error));
    std::abort();
}

// Reads /dev/urandom where the system call is refused (old kernels, strict seccomp filters).
void fill_from_urandom(std::span<std::uint8_t> out, int syscall_error) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // Reports why getrandom failed, not why the open did.
    if (fd < 0) no_random_bytes(syscall_error);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is end of file, which sets no errno, so EIO stands in; going on would loop
        // forever.
        if (n <= 0) no_random_bytes(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

class SystemRandom final : public RandomSource {
  public:
    void fill(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            // May return fewer bytes than asked for, hence the loop and the advancing offset.
            const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0 && errno == EINTR) continue;
            // Hands over only the unfilled rest; bytes already received stay.
            if (n < 0) return fill_from_urandom(out.subspan(done), errno);
            done += static_cast<std::size_t>(n);
        }
    }
};

std::uint64_t next_word(RandomSource& source) {
    std::uint8_t bytes[8];
    source.fill(bytes);
    std::uint64_t word = 0;
    // Byte 0 becomes the lowest byte, the same layout FixedRandom writes, so a word given there
    // comes back unchanged.
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
    return word;
}

}  // namespace

RandomSource& system_random() {
    static SystemRandom source;
    return source;
}

FixedRandom::FixedRandom(std::vector<std::uint64_t> words) {
    // With no words, fill() would index an empty vector and take a remainder by zero.
    assert(!words.empty());
    for (std::uint64_t word : words) {
        for (int i = 0; i < 8; ++i) m_bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
}

void FixedRandom::fill(std::span<std::uint8_t> out) {
    for (std::uint8_t& byte : out) {
        // The position carries over between calls, so a fill that isn't a multiple of 8 bytes
        // shifts the word boundaries for later draws.
        byte = m_bytes[m_next];
        m_next = (m_next + 1) % m_bytes.size();
    }
}

std::size_t random_index(RandomSource& source, std::size_t n) {
    assert(n >= 1);
    const std::uint64_t bound = n;
    // 2^64 itself doesn't fit in 64 bits, so its remainder is built from max. For n = 10: max % 10
    // = 5, and (5 + 1) % 10 = 6. For n = 32: (31 + 1) % 32 = 0, so nothing is refused; the outer
    // remainder matters there.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Words from the last 2^64 mod n would make the smallest results more likely; draw again.
    const std::uint64_t excess = (max % bound + 1) % bound;
    for (;;) {
        const std::uint64_t word = next_word(source);
        if (word <= max - excess) return static_cast<std::size_t>(word % bound);
    }
}

std::string random_string(RandomSource& source, std::string_view alphabet, std::size_t length) {
    assert(!alphabet.empty());
    std::string result;
    result.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        result += alphabet[random_index(source, alphabet.size())];
    return result;
}

}  // namespace tarvic
