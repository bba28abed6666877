// The name check and record paths.
#include "fs/paths.h"

#include "base/unicode.h"

namespace tarvic::fs {
namespace {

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

std::optional<std::string> sanitize_path_component(std::string_view name) {
    if (name.empty()) return "Name cannot be empty.";
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return "Name '" + std::string(name) +
               "' contains unsafe path characters. Must not contain '/', '\\', or '..'.";
    }
    return std::nullopt;
}

Result<std::filesystem::path, std::string> record_path(const std::filesystem::path& project_dir,
                                                       std::string_view folder,
                                                       std::string_view name) {
    if (auto refusal = sanitize_path_component(name)) return err(std::move(*refusal));
    return project_dir / folder / (std::string(name) + ".md");
}

Result<std::filesystem::path, std::string> artifact_path(const std::filesystem::path& project_dir,
                                                         std::string_view type,
                                                         std::string_view id) {
    if (auto refusal = sanitize_path_component(type)) return err(std::move(*refusal));
    return record_path(project_dir / "artifacts", type, id);
}

std::string display_path(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (unicode::is_valid_utf8(native)) return native;
    std::string out;
    for (std::size_t pos = 0; pos < native.size();)
        append_utf8(out, unicode::decode_next(native, pos));
    return out;
}

}  // namespace tarvic::fs
