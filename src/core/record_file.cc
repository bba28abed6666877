// Reading record documents from files: text, front matter and error texts shared by their parsers.
#include "core/record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/unicode.h"

namespace tarvic::record_file {

namespace {

std::string system_message(int error) {
    return std::error_code(error, std::generic_category()).message();
}

Result<std::string, std::string> read_all(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(system_message(errno));
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return err(system_message(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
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
    auto text = read_all(path);
    if (!text) {
        return err(ProjectError::parse("Failed to read " + path.string() + ": " + text.error()));
    }
    return std::move(*text);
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
