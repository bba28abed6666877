// The document routes: GET and PUT /api/files.
#include "dev/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/json.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "dev/body.h"
#include "dev/state.h"
#include "fs/file_io.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::dev {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view NOT_A_FILE = "not a regular file";
constexpr std::string_view NO_DOC_ROOTS =
    "No doc roots configured. Set overlay.docRoots in project.yaml";

bool starts_with_path(const stdfs::path& path, const stdfs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

Response invalid_range(std::uint64_t start, std::uint64_t end, std::size_t lines) {
    return error_response(400, "Invalid line range " + std::to_string(start) + "-" +
                                   std::to_string(end) + " (file has " + std::to_string(lines) +
                                   " lines)");
}

Response not_found(std::string_view why) {
    return error_response(404, "File not found: " + std::string(why));
}

// The file's text, or the 404 answer. A FIFO, socket or device is never opened: opening one can
// wait for ever or act on a device.
Result<std::string, Response> read_text(const stdfs::path& path) {
    struct ::stat info {};
    if (::stat(path.c_str(), &info) != 0) return err(not_found(platform::last_error().message()));
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return err(not_found(NOT_A_FILE));
    auto fd = platform::open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd.ok()) return err(not_found(fd.error().message()));
    // The path may name another file by now.
    if (::fstat(fd->get(), &info) != 0) return err(not_found(platform::last_error().message()));
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return err(not_found(NOT_A_FILE));
    auto text = platform::read_all(fd->get(), info);
    if (!text.ok()) return err(not_found(text.error().message()));
    if (!utf8::is_valid(*text)) {
        return err(not_found("stream did not contain valid UTF-8"));
    }
    return std::move(text).value();
}

// Lines START to END (from 1) joined by "\n": the span of the text they come from when none of
// them lost a CR, else a copy in JOINED.
std::string_view join_lines(const std::vector<std::string_view>& lines, std::uint64_t start,
                            std::uint64_t end, std::string& joined) {
    const std::string_view first = lines[start - 1];
    const std::string_view last = lines[end - 1];
    const std::string_view span(first.data(),
                                static_cast<std::size_t>(last.data() + last.size() - first.data()));
    std::size_t size = end - start;
    for (std::uint64_t i = start; i <= end; ++i) size += lines[i - 1].size();
    if (size == span.size()) return span;
    joined.reserve(size);
    for (std::uint64_t i = start; i <= end; ++i) {
        if (i > start) joined.push_back('\n');
        joined.append(lines[i - 1]);
    }
    return joined;
}

bool valid_range(std::uint64_t start, std::uint64_t end, std::size_t lines) {
    return start >= 1 && start <= end && end <= lines;
}

constexpr std::string_view WRITE_FIELDS[] = {"path", "start", "end", "content"};

struct WriteBody {
    std::string path;
    std::uint64_t start = 0, end = 0;
    std::string content;
};

rec::R<WriteBody> read_write_body(const Value& body) {
    const Value value = TRY(record_value(body, "WriteBody", WRITE_FIELDS));
    rec::MapReader map = TRY(rec::MapReader::open(value, "struct WriteBody"));
    WriteBody out;
    out.path = TRY(map.required("path", rec::read_string));
    out.start = TRY(map.required("start", rec::read_u64));
    out.end = TRY(map.required("end", rec::read_u64));
    out.content = TRY(map.required("content", rec::read_string));
    return out;
}

}  // namespace

stdfs::path normalize_path(const stdfs::path& path) {
    stdfs::path out;
    for (const stdfs::path& part : path) {
        if (part == ".") continue;
        if (part == "..") {
            if (out.has_relative_path()) out = out.parent_path();
            continue;
        }
        if (part.empty()) continue;
        out /= part;
    }
    return out;
}

namespace {

// The canonical form of PATH: one realpath() when it exists, else the weak form (the canonical
// form of its longest existing prefix, the rest appended).
stdfs::path canonical_form(const stdfs::path& path, std::error_code& ec) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        stdfs::path out(real);
        std::free(real);
        ec.clear();
        return out;
    }
    return stdfs::weakly_canonical(path, ec);
}

}  // namespace

Result<CheckedPath, Response> validate_path(const stdfs::path& cwd,
                                            const std::vector<std::string>& doc_roots,
                                            std::string_view requested) {
    if (requested.find('\0') != std::string_view::npos) {
        return err(error_response(403, "Invalid path"));
    }
    const stdfs::path resolved = cwd / stdfs::path(requested);
    const stdfs::path normal = normalize_path(resolved);
    for (const std::string& root : doc_roots) {
        const stdfs::path normal_root = normalize_path(cwd / root);
        if (!starts_with_path(normal, normal_root)) continue;
        // Links inside the root must not lead out of it.
        std::error_code ec;
        const stdfs::path real = canonical_form(normal, ec);
        if (ec) break;
        // Every leading part of a canonical path is its own canonical form: a root that the
        // resolved path lies under as written needs no resolving of its own.
        if (!starts_with_path(real, normal_root)) {
            const stdfs::path real_root = canonical_form(normal_root, ec);
            if (ec || !starts_with_path(real, real_root)) break;
        }
        return CheckedPath{resolved, real};
    }
    return err(error_response(403, "Path is outside the allowed doc roots"));
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (feed == std::string_view::npos) {
            lines.push_back(line);
            break;
        }
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(feed + 1);
    }
    return lines;
}

Result<platform::Fd, std::error_code> open_parent(const stdfs::path& path) {
    return platform::open_fd(path.parent_path().empty() ? "." : path.parent_path(),
                             O_RDONLY | O_DIRECTORY);
}

Result<void, std::string> replace_file(const stdfs::path& path, std::string_view text) {
    auto dir = open_parent(path);
    if (!dir.ok()) return err(dir.error().message());
    auto written = fs::file_io::write_file(dir->get(), path.filename().string(), text);
    if (!written.ok()) return err(written.error().message());
    return Ok{};
}

// The advisory lock that the project store's writers take on a record file, so that an edit here
// and an update from the command line or an agent take turns. Without it nothing is written: the
// text says why (a lock held too long among the reasons).
Result<platform::Fd, std::string> lock_record_file(const stdfs::path& path) {
    auto dir = open_parent(path);
    if (!dir.ok()) return err(dir.error().message());
    auto locked = fs::file_io::lock_file(dir->get(), path.filename().string());
    if (locked.ok()) return std::move(locked).value();
    if (locked.error() == std::errc::timed_out) {
        return err(fs::file_io::lock_busy_message(utf8::lossy(path.string())));
    }
    return err(locked.error().message());
}

Response read_file(const AppState& state, const Request& request) {
    auto fields = query_fields(request, {"path", "start", "end"});
    if (!fields.ok()) return std::move(fields).error();
    for (std::string_view key : {"path", "start", "end"}) {
        if (!fields->contains(key))
            return query_rejection("missing field `" + std::string(key) + "`");
    }
    const auto start = parse_u64(fields->find("start")->second);
    const auto end = parse_u64(fields->find("end")->second);
    if (!start || !end) return query_rejection("invalid digit found in string");
    if (state.doc_roots.empty()) return error_response(400, NO_DOC_ROOTS);
    auto checked = validate_path(state.cwd, state.doc_roots, fields->find("path")->second);
    if (!checked.ok()) return std::move(checked).error();
    auto text = read_text(checked->real);
    if (!text.ok()) return std::move(text).error();
    const std::vector<std::string_view> lines = split_lines(*text);
    if (!valid_range(*start, *end, lines.size())) return invalid_range(*start, *end, lines.size());
    std::string joined;
    const std::string_view content = join_lines(lines, *start, *end, joined);
    json::ObjectWriter w;
    // The text was read as valid UTF-8, and so are its lines: only the escapes are looked for.
    w.member("content", [&](std::string& out) {
        out.reserve(out.size() + content.size() + content.size() / 8 + 256);
        json::append_quoted_well_formed(out, content);
    });
    w.text("filePath", utf8::lossy(checked->resolved.string()));
    return json_response(200, w.finish());
}

Response write_file(const AppState& state, const Request& request) {
    auto body = json_body(request);
    if (!body.ok()) return std::move(body).error();
    auto write = read_write_body(*body);
    if (!write.ok()) return unprocessable(write.error());
    if (state.doc_roots.empty()) return error_response(400, NO_DOC_ROOTS);
    auto checked = validate_path(state.cwd, state.doc_roots, write->path);
    if (!checked.ok()) return std::move(checked).error();

    const std::size_t written = split_lines(write->content).size();
    {
        PathLocks::Guard guard = state.write_locks->lock(checked->real);
        const auto file_lock = lock_record_file(checked->real);
        // A file that is not there, or not one to read, is answered as the read answers it.
        auto text = read_text(checked->real);
        if (!text.ok()) return std::move(text).error();
        if (!file_lock.ok()) {
            return error_response(500, "Failed to write file: " + file_lock.error());
        }
        const std::vector<std::string_view> lines = split_lines(*text);
        if (!valid_range(write->start, write->end, lines.size())) {
            return invalid_range(write->start, write->end, lines.size());
        }
        std::string out;
        out.reserve(text->size() + write->content.size());
        bool first = true;
        const auto add = [&](std::string_view line) {
            if (!first) out.push_back('\n');
            out.append(line);
            first = false;
        };
        for (std::size_t i = 0; i + 1 < write->start; ++i) add(lines[i]);
        for (std::string_view line : split_lines(write->content)) add(line);
        for (std::size_t i = write->end; i < lines.size(); ++i) add(lines[i]);
        if (!text->empty() && text->back() == '\n') out.push_back('\n');
        auto replaced = replace_file(checked->real, out);
        if (!replaced.ok()) return error_response(500, "Failed to write file: " + replaced.error());
    }
    state.file_events->send(FileEvent{FileEventKind::Write, write->path});
    json::ObjectWriter w;
    w.boolean("success", true).unsigned_integer("linesWritten", written);
    return json_response(200, w.finish());
}

}  // namespace tarvic::dev
