// Reading record documents from files: text, front matter and error texts shared by their parsers.
#include "core/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/unicode.h"

namespace tarvic::record_file {

namespace {

std::string system_message(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Closes the file when the read is over, whichever way it ends.
class OpenFile {
  public:
    explicit OpenFile(int fd) : m_fd(fd) {}
    ~OpenFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

// The rest of the open regular file, with room made for `expected` bytes (its size when it was
// opened) plus one: a regular file gives fewer bytes than asked for only at its end, so one that
// keeps its size is read by one call.
Result<std::string, std::string> read_to_end(int fd, std::size_t expected) {
    std::string text(expected + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) text.resize(2 * text.size());
        const std::size_t room = text.size() - filled;
        const ssize_t n = ::read(fd, text.data() + filled, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(system_message(errno));
        filled += static_cast<std::size_t>(n);
        if (n == 0 || static_cast<std::size_t>(n) < room) break;
    }
    text.resize(filled);
    if (!unicode::is_valid_utf8(text)) {
        return err(std::string("stream did not contain valid UTF-8"));
    }
    return text;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

Result<std::string, ProjectError> read(const std::filesystem::path& path) {
    auto file = read_with_metadata(path);
    if (!file) return err(std::move(file).error());
    return std::move(file->text);
}

Result<FileText, ProjectError> read_with_metadata(const std::filesystem::path& path) {
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd() < 0) {
        return err(
            ProjectError::parse("Failed to read " + path.string() + ": " + system_message(errno)));
    }
    return read_descriptor(file.fd(), path);
}

Result<FileText, ProjectError> read_descriptor(int fd, const std::filesystem::path& path) {
    const auto failed = [&](const std::string& message) {
        return err(ProjectError::parse("Failed to read " + path.string() + ": " + message));
    };
    struct stat info;
    if (::fstat(fd, &info) != 0) return failed(system_message(errno));
    if (S_ISDIR(info.st_mode)) return failed(system_message(EISDIR));
    if (!S_ISREG(info.st_mode)) return failed("Not a regular file");
    auto text = read_to_end(fd, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
    if (!text) return failed(text.error());
    return FileText{std::move(*text), static_cast<std::uint64_t>(info.st_size),
                    info.st_mtim.tv_sec};
}

Result<document::SplitDocument, ProjectError> split(std::string_view content) {
    auto split = document::extract_frontmatter(content);
    if (!split) return err(ProjectError::parse("Failed to parse frontmatter: " + split.error()));
    return std::move(*split);
}

std::optional<Value> frontmatter_value(const document::SplitDocument& split) {
    if (!split.has_frontmatter) return std::nullopt;
    if (split.non_map) return *split.non_map;
    Value map = Value::map();
    for (const auto& [key, value] : split.frontmatter) map.push(Value(key), value);
    return map;
}

std::string path_text(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (unicode::is_valid_utf8(native)) return native;
    std::string out;
    for (std::size_t pos = 0; pos < native.size();)
        append_utf8(out, unicode::decode_next(native, pos));
    return out;
}

ProjectError metadata_error(std::string_view what, const rec::Error& error) {
    return ProjectError::parse(std::string(what) + ": " + error.message);
}

std::string strip_md_once(std::string_view file_name) {
    if (file_name.ends_with(".md")) file_name.remove_suffix(3);
    return std::string(file_name);
}

std::string strip_md_all(std::string_view file_name) {
    while (file_name.ends_with(".md")) file_name.remove_suffix(3);
    return std::string(file_name);
}

}  // namespace tarvic::record_file
