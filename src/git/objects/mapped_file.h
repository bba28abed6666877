// Git's binary files read in place: a whole file mapped read-only, and the big-endian numbers
// their formats store (index, pack index, commit graph).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace tarvic::git {

// A read-only mapping of a whole file, unmapped when dropped.
class MappedFile {
  public:
    // None where the file cannot be opened or mapped; an empty file holds no bytes.
    static std::optional<MappedFile> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile();

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::string_view view() const { return {reinterpret_cast<const char*>(m_data), m_size}; }

    // Lets go of the memory the pages wholly within bytes [from, to) take: they are read from the
    // file again if looked at. A reader passing once through a large part of the file keeps
    // only what it still reads.
    void let_go(std::size_t from, std::size_t to) const;

  private:
    MappedFile(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    const std::uint8_t* m_data;
    std::size_t m_size;
};

inline std::uint16_t big_endian16(const void* at) {
    const auto* p = static_cast<const std::uint8_t*>(at);
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t big_endian32(const void* at) {
    const auto* p = static_cast<const std::uint8_t*>(at);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline std::uint64_t big_endian64(const void* at) {
    const auto* p = static_cast<const std::uint8_t*>(at);
    return (std::uint64_t{big_endian32(p)} << 32) | big_endian32(p + 4);
}

}  // namespace tarvic::git
