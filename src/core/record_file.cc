// Reading record documents from files: text, front matter and error texts shared by their parsers.
#include "core/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/utf8.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::record_file {

// Takes a path or an open descriptor to checked UTF-8 text, and that text to front matter as a
// single value. A read by path passes through read_with_metadata, read_descriptor and
// read_open_file; the last of these makes the checks on file type and encoding and gives a bare
// reason, which read_descriptor puts the path in front of. Parsers then call split and pass its
// result to frontmatter_value. No state is kept between calls.
Result<std::string, ProjectError> read(const std::filesystem::path& path) {
    auto file = read_with_metadata(path);
    if (!file) return err(std::move(file).error());
    return std::move(file->text);
}

Result<FileText, ProjectError> read_with_metadata(const std::filesystem::path& path) {
    // O_NONBLOCK lets a FIFO without a writer open at once, so that the type check in
    // read_open_file can refuse it. O_NOCTTY keeps a terminal device at this path from becoming
    // the controlling terminal of the process.
    auto file = platform::open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) {
        return err(
            ProjectError::parse("Failed to read " + path.string() + ": " + file.error().message()));
    }
    return read_descriptor(file->get(), path);
}

Result<FileText, std::string> read_open_file(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return err(platform::last_error().message());
    // A directory can be opened read-only, so it gets this far. It is tested before the general
    // check to give the system's own message instead of "Not a regular file".
    if (S_ISDIR(info.st_mode))
        return err(std::make_error_code(std::errc::is_a_directory).message());
    if (!S_ISREG(info.st_mode)) return err(std::string("Not a regular file"));
    auto text = platform::read_all(fd, info);
    if (!text) return err(text.error().message());
    if (!utf8::is_valid(*text)) return err(std::string(NOT_UTF8));
    // Size and time come from the fstat made before the read, so they describe the file as it was
    // then, even if it changes meanwhile.
    return FileText{std::move(*text), static_cast<std::uint64_t>(info.st_size),
                    info.st_mtim.tv_sec};
}

Result<FileText, ProjectError> read_descriptor(int fd, const std::filesystem::path& path) {
    auto file = read_open_file(fd);
    if (!file)
        return err(ProjectError::parse("Failed to read " + path.string() + ": " + file.error()));
    return std::move(file).value();
}

std::string without_byte_order_mark(std::string text) {
    if (text.starts_with(document::BYTE_ORDER_MARK))
        text.erase(0, document::BYTE_ORDER_MARK.size());
    return text;
}

Result<document::SplitDocument, ProjectError> split(std::string_view content) {
    auto split = document::extract_frontmatter(content);
    if (!split) return err(ProjectError::parse("Failed to parse frontmatter: " + split.error()));
    return std::move(*split);
}

std::optional<Value> frontmatter_value(const document::SplitDocument& split) {
    if (!split.has_frontmatter) return std::nullopt;
    if (split.non_map) return *split.non_map;
    // Front matter that is present but has no keys gives an empty map, not nullopt, so the record
    // reader still runs on it.
    Value map = Value::map();
    for (const auto& [key, value] : split.frontmatter) map.push(Value(key), value);
    return map;
}

std::string path_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

ProjectError metadata_error(std::string_view what, const rec::Error& error) {
    return ProjectError::parse(std::string(what) + ": " + error.message);
}

std::string strip_md_once(std::string_view file_name) {
    if (file_name.ends_with(".md")) file_name.remove_suffix(3);
    return std::string(file_name);
}

// "a.md.md" becomes "a" here but "a.md" in strip_md_once; ".md" becomes empty in both.
std::string strip_md_all(std::string_view file_name) {
    while (file_name.ends_with(".md")) file_name.remove_suffix(3);
    return std::string(file_name);
}

}  // namespace tarvic::record_file
