// SHA-1, the hash git names its objects by and ends its own files with (the index's checksum):
// computed here, so that the index can be checked and blobs named before libgit2 is loaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "git/handles.h"

namespace tarvic::git {

// A hash made of pieces fed in turn: through the processor's SHA instructions where it has them
// and `accelerated`, else computed word by word.
class Sha1 {
  public:
    explicit Sha1(bool accelerated = true) : m_accelerated(accelerated) {}
    void update(std::string_view bytes);
    // The hash of everything fed; the hash is spent.
    std::array<std::uint8_t, 20> finish();

  private:
    void compress_blocks(const unsigned char* data, std::size_t blocks);

    bool m_accelerated;
    std::uint32_t m_state[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    unsigned char m_buffer[64] = {};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;
};

std::array<std::uint8_t, 20> sha1(std::string_view bytes);

// The id git gives an object of this type ("blob", "tree", "commit", "tag") and content.
ObjectId object_id(std::string_view type, std::string_view content);

// The same for an object of `size` bytes whose content comes in pieces: the hash of its header
// ("{type} {size}\0") and of each piece in turn.
class ObjectHash {
  public:
    ObjectHash(std::string_view type, std::uint64_t size);
    void update(std::string_view piece) { m_sum.update(piece); }
    // The id; the hash is spent.
    ObjectId finish() { return ObjectId{m_sum.finish()}; }

  private:
    Sha1 m_sum;
};
// object_id("blob", content).
ObjectId blob_id(std::string_view content);

}  // namespace tarvic::git
