// The image replacement: resolve, check, write temporaries, rewrite the reference, rename.
#include "dev/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/json.h"
#include "base/record.h"
#include "base/utf8.h"
#include "dev/files.h"
#include "dev/image_check.h"
#include "dev/state.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/new_file.h"

namespace tarvic::dev {
namespace {

namespace stdfs = std::filesystem;

// For a raw image `file`, `start` and `end` keep their defaults, so they may be read only when
// `markdown` is set.
struct Descriptor {
    bool markdown = false;
    std::string file;
    std::uint64_t start = 0, end = 0;
    std::string src;  // srcAsAuthored, or the raw src
};

// The order matters: read_descriptor takes index 0 for Markdown.
constexpr std::string_view KINDS[] = {"markdown", "raw"};

// The first field that is missing or of the wrong type ends the reading through TRY. Both kinds
// put their URL into `src`, though its JSON key differs, so the resolving code need not tell them
// apart.
rec::R<Descriptor> read_descriptor(const Value& value) {
    rec::MapReader map =
        TRY(rec::MapReader::open(value, "internally tagged enum ReplaceDescriptor"));
    Descriptor out;
    out.markdown = TRY(map.tag_index("kind", KINDS)) == 0;
    if (out.markdown) {
        out.file = TRY(map.required("file", rec::read_string));
        out.start = TRY(map.required("start", rec::read_u64));
        out.end = TRY(map.required("end", rec::read_u64));
        out.src = TRY(map.required("srcAsAuthored", rec::read_string));
    } else {
        out.src = TRY(map.required("src", rec::read_string));
    }
    return out;
}

// Lower-cases the whole field first, so the result compares directly with lower-case names.
// `text/plain; charset="UTF-16LE"; x=1` is cut after "charset=", then at the next semicolon, then
// loses its quotes, leaving utf-16le. Without a charset the result is empty, and descriptor_text
// falls through to UTF-8.
std::string charset_of(std::string_view content_type) {
    const std::string type = ascii_lower(content_type);
    const auto at = type.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = type.substr(at + 8);
    value = value.substr(0, value.find(';'));
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// Decodes two bytes at a time and joins surrogate pairs: d83d followed by de00 gives 0x10000 +
// (0x3d << 10) + 0x200 = 0x1f600.
std::string from_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    std::size_t i = 0;
    const auto unit = [&](std::size_t at) -> char32_t {
        const auto a = static_cast<std::uint8_t>(bytes[at]);
        const auto b = static_cast<std::uint8_t>(bytes[at + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // `i + 3` is the last byte of the second unit, so a high surrogate at the end of the input
        // is not read past.
        if (cp >= 0xd800 && cp < 0xdc00 && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xdc00 && low < 0xe000) {
                cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
        }
        // What is still in this range had no partner; a joined pair is at least 0x10000 and passes
        // untouched.
        if (cp >= 0xd800 && cp < 0xe000) cp = utf8::REPLACEMENT_CHARACTER;
        utf8::append(out, cp);
    }
    // With an odd length the loop stops before the last byte, which becomes one replacement
    // character.
    if (i < bytes.size()) utf8::append(out, utf8::REPLACEMENT_CHARACTER);
    return out;
}

// The descriptor part as text: a byte-order mark decides, else the part's charset, else UTF-8;
// malformed bytes are replaced.
std::string descriptor_text(const FormPart& part) {
    std::string_view bytes = part.data;
    if (bytes.starts_with("\xef\xbb\xbf")) return utf8::lossy(bytes.substr(3));
    if (bytes.starts_with("\xfe\xff")) return from_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xff\xfe")) return from_utf16(bytes.substr(2), false);
    const std::string charset = charset_of(part.content_type);
    if (charset == "utf-16be") return from_utf16(bytes, true);
    // Plain "utf-16" gets here only without a byte-order mark, and is then read as little-endian.
    if (charset == "utf-16le" || charset == "utf-16") return from_utf16(bytes, false);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252") {
        std::string out;
        // The cast keeps bytes from 0x80 up positive; a signed char would be sign-extended into a
        // huge code point.
        for (char c : bytes) utf8::append(out, static_cast<std::uint8_t>(c));
        return out;
    }
    return utf8::lossy(bytes);
}

Response fail(int status, std::string message) { return error_response(status, message); }

// Writes the bytes to a new file at `tmp` (never through a link), with the mode of `like` when
// that exists; a half-written file is removed.
Result<void, std::string> write_temporary(const stdfs::path& tmp, std::string_view bytes,
                                          const stdfs::path& like) {
    auto file = platform::NewFile::create(AT_FDCWD, tmp.string());
    if (!file.ok()) return err(file.error().message());
    std::optional<mode_t> mode;
    struct ::stat info {};
    // The mask keeps the permission, set-id and sticky bits and drops the file type. If stat
    // fails, as for a new image, `mode` stays empty.
    if (::stat(like.c_str(), &info) == 0) mode = info.st_mode & 07777;
    if (auto written = file->write(bytes, mode); !written.ok()) {
        return err(written.error().message());
    }
    // Must come after the write has succeeded: until then, leaving the function discards the file.
    file->keep();
    return Ok{};
}

// The result is ignored because callers are already returning another error.
void remove_quietly(const stdfs::path& path) { ::unlink(path.c_str()); }

std::uint64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives 0 instead of wrapping to an enormous unsigned number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> line_range_to_byte_range(std::string_view text,
                                                                            std::uint64_t start,
                                                                            std::uint64_t end) {
    std::vector<std::size_t> line_starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') line_starts.push_back(i + 1);
    }
    // line_starts holds N+1 entries: lines 1..N+1.
    if (start < 1 || start > end || end > line_starts.size()) return std::nullopt;
    // The check above makes both lookups valid: `start` is at least 1 and no greater than `end`.
    // `line_starts[end]` is the start of the line after `end`, so the range includes the last
    // line's newline.
    const std::size_t from = line_starts[start - 1];
    const std::size_t to = end < line_starts.size() ? line_starts[end] : text.size();
    return std::pair{from, to};
}

// The temporary must share the target's directory, because rename() cannot move a file across file
// systems. For "/w/a.png" and process 42 the result looks like "/w/.a.png.tmp.42.123456789". The
// last number is the nanosecond within the current second, not a full timestamp.
stdfs::path make_tmp_path(const stdfs::path& target) {
    const std::string name = target.has_filename() ? target.filename().string() : "tmp";
    const stdfs::path dir = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
    return dir / ("." + name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(nanos));
}

Response oversized_upload() {
    return fail(400, "Failed to read multipart field: Error parsing `multipart/form-data` request");
}

// Everything that can be refused from the request and the settings is refused before the disk is
// written. Then come the locks, the temporaries and the renames. From the moment the temporary
// image exists until it is renamed, an early return has to remove it by hand, as nothing else
// does.
Response replace_image(const AppState& state, const Request& request) {
    if (state.doc_roots.empty()) {
        return fail(400, "No doc roots configured. Set overlay.docRoots in project.yaml");
    }
    std::optional<Descriptor> descriptor;
    const FormPart* file = nullptr;
    // If a field is repeated the last one wins, but a malformed descriptor fails the request even
    // if a good one follows. Parts with other names are ignored.
    for (const FormPart& part : request.parts) {
        if (part.name == "descriptor") {
            auto value = rec::parse_json(descriptor_text(part));
            if (!value.ok()) return fail(400, "Invalid descriptor JSON: " + value.error().text());
            auto read = read_descriptor(*value);
            if (!read.ok()) return fail(400, "Invalid descriptor JSON: " + read.error().text());
            descriptor = std::move(read).value();
        } else if (part.name == "file") {
            // Points into the request, so the image's bytes are not copied.
            file = &part;
        }
    }
    if (!descriptor) return fail(400, "Missing `descriptor` multipart field");
    if (!file) return fail(400, "Missing `file` multipart field");

    ResolveIntent intent = descriptor->markdown
                               ? ResolveIntent(MarkdownIntent{descriptor->file, descriptor->src})
                               : ResolveIntent(RawIntent{descriptor->src});
    auto resolved = state.image_resolver.resolve(intent);
    if (!resolved.ok()) {
        const ResolveError& e = resolved.error();
        switch (e.kind) {
            case ResolveError::Kind::CrossOrigin:
                return fail(400, "Cross-origin or data URLs cannot be replaced: " + e.text);
            case ResolveError::Kind::MissingTemplate:
                return fail(400, "Custom resolver has no `" + e.text + "` template configured");
            case ResolveError::Kind::Invalid:
                return fail(400, "Resolved path is invalid: " + e.text);
        }
    }
    // The detected format is needed below as well, to name a file that has no extension.
    auto format = validate_image(file->data, state.image_limits);
    if (!format.ok()) {
        const ValidationError& e = format.error();
        switch (e.kind) {
            case ValidationError::Kind::TooLarge:
                return fail(413, "Upload too large: " + std::to_string(e.size) + " bytes (limit " +
                                     std::to_string(e.limit) + ")");
            case ValidationError::Kind::NotAnImage:
                return fail(415, "Upload is not a recognized image format");
            case ValidationError::Kind::DimensionsExceeded:
                return fail(413, "Image dimensions " + std::to_string(e.width) + "x" +
                                     std::to_string(e.height) + " exceed limit " +
                                     std::to_string(e.max_width) + "x" +
                                     std::to_string(e.max_height));
        }
    }
    std::string image_path = *resolved;
    std::string url = descriptor->src;
    // Path and URL grow together so that the new reference still leads to the file written: if the
    // format's extension is "png", "img/logo" becomes "img/logo.png" in both. An existing
    // extension is kept, even where the uploaded format is another.
    if (!stdfs::path(image_path).has_extension()) {
        const std::string ext = "." + std::string(extension_of(*format));
        image_path += ext;
        url += ext;
    }
    // Comes after the extension is added, so the path checked is the path written.
    auto target = validate_path(state.cwd, state.doc_roots, utf8::lossy(image_path));
    if (!target.ok()) return std::move(target).error();
    std::optional<CheckedPath> markdown;
    if (descriptor->markdown) {
        auto checked = validate_path(state.cwd, state.doc_roots, descriptor->file);
        if (!checked.ok()) return std::move(checked).error();
        markdown = std::move(checked).value();
    }

    // Writers of the same files take turns, in one order so that two never wait on each other.
    std::optional<PathLocks::Guard> first, second;
    {
        stdfs::path a = target->real;
        std::optional<stdfs::path> b;
        // Where both paths are the same file one lock is enough, and `second` stays empty.
        if (markdown && markdown->real != a) b = markdown->real;
        // The smaller path is locked first: for "/w/b.png" and "/w/a.md" that is the Markdown
        // file, whichever role the paths have.
        if (b && *b < a) std::swap(a, *b);
        first.emplace(*state.write_locks, a);
        if (b) second.emplace(*state.write_locks, *b);
    }

    const stdfs::path& image_real = target->real;
    std::error_code ec;
    // The image may be new, with directories that do not exist yet; existing ones are no error.
    stdfs::create_directories(image_real.parent_path(), ec);
    if (ec) return fail(500, "Failed to create directory: " + ec.message());
    const stdfs::path tmp_image = make_tmp_path(image_real);
    if (auto written = write_temporary(tmp_image, file->data, image_real); !written.ok()) {
        return fail(500, "Failed to write tmp image: " + written.error());
    }
    // The changed query makes a browser treat the picture as a new resource and not show its
    // cached copy. Raw images get this URL too, in the answer alone, since there is no source to
    // rewrite.
    const std::string new_url = url + "?v=" + std::to_string(now_millis());

    std::uint32_t replacements = 0;
    std::optional<stdfs::path> tmp_markdown;
    if (markdown) {
        // Read while the lock is held, so that another request's rewrite of this file cannot fall
        // between the reading and the rename and be lost.
        auto text = platform::read_file(markdown->real);
        std::string problem;
        if (!text.ok()) {
            problem = text.error().message();
        } else if (!utf8::is_valid(*text)) {
            problem = "stream did not contain valid UTF-8";
        }
        if (!problem.empty()) {
            remove_quietly(tmp_image);
            return fail(404, "Failed to read markdown source: " + problem);
        }
        const auto range = line_range_to_byte_range(*text, descriptor->start, descriptor->end);
        if (!range) {
            remove_quietly(tmp_image);
            return fail(400, "Invalid line range " + std::to_string(descriptor->start) + "-" +
                                 std::to_string(descriptor->end) + " (file has " +
                                 std::to_string(split_lines(*text).size()) + " lines)");
        }
        // Looks for the URL as authored, without an added extension, and within the given lines,
        // so the same image elsewhere in the file keeps its reference.
        Rewrite rewrite =
            rewrite_image_urls(*text, range->first, range->second, descriptor->src, new_url);
        // No match means that the lines no longer hold what the client saw; both files are left as
        // they were.
        if (rewrite.count == 0) {
            remove_quietly(tmp_image);
            return fail(409, "Image bytes ready but no `" + descriptor->src +
                                 "` reference found in " + descriptor->file + " lines " +
                                 std::to_string(descriptor->start) + "-" +
                                 std::to_string(descriptor->end) +
                                 ". Page may have changed since you opened the overlay.");
        }
        replacements = rewrite.count;
        tmp_markdown = make_tmp_path(markdown->real);
        // Written before either rename, so a failure such as a full disk still leaves the old
        // image and the old text in place.
        if (auto written = write_temporary(*tmp_markdown, rewrite.text, markdown->real);
            !written.ok()) {
            remove_quietly(tmp_image);
            return fail(500, "Failed to write tmp markdown: " + written.error());
        }
    }
    // The first visible change. rename() replaces the old image in one step, so a reader finds
    // either the old file or the new one, not a partial one.
    if (::rename(tmp_image.c_str(), image_real.c_str()) != 0) {
        // errno is turned into text before the clean-up, whose unlink could overwrite it.
        const std::string why = platform::system_message(errno);
        remove_quietly(tmp_image);
        if (tmp_markdown) remove_quietly(*tmp_markdown);
        return fail(500, "Failed to commit image: " + why);
    }
    // The image is already in place here and is not rolled back, so the message says that half of
    // the work was done.
    if (tmp_markdown && ::rename(tmp_markdown->c_str(), markdown->real.c_str()) != 0) {
        const std::string why = platform::system_message(errno);
        remove_quietly(*tmp_markdown);
        return fail(500,
                    "Image written but markdown update failed: " + why + ". Reload to recover.");
    }
    // Releases the locks before the events go out, so that someone reacting to an event need not
    // wait for this request to return.
    first.reset();
    second.reset();

    // Sent after both renames, so the events announce files already in place. They carry the paths
    // as resolved or given in the request, not the real paths used for locking and writing.
    state.file_events->send(FileEvent{FileEventKind::Upload, utf8::lossy(image_path)});
    if (markdown) state.file_events->send(FileEvent{FileEventKind::Write, descriptor->file});
    json::ObjectWriter w;
    w.boolean("success", true)
        .text("url", new_url)
        .text("filePath", utf8::lossy(target->resolved.string()))
        .unsigned_integer("replacements", replacements);
    return json_response(200, w.finish());
}

}  // namespace tarvic::dev
