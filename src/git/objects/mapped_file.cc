#include "git/objects/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fd.h"

namespace tarvic::git {

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    const auto fd = platform::open_fd(path, O_RDONLY);
    if (!fd.ok()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || info.st_size < 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap takes no empty file: one is read as no bytes.
    if (size == 0) return MappedFile(nullptr, 0);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd->get(), 0);
    if (data == MAP_FAILED) return std::nullopt;
    return MappedFile(static_cast<const std::uint8_t*>(data), size);
}

void MappedFile::let_go(std::size_t from, std::size_t to) const {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = (from + page - 1) / page * page;
    const std::size_t last = std::min(to, m_size) / page * page;
    // Dropped from a private mapping that was never written, a page is the file's again.
    if (first < last)
        ::madvise(const_cast<std::uint8_t*>(m_data) + first, last - first, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
    if (m_data != nullptr) ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

}  // namespace tarvic::git
