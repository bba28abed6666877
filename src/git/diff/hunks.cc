// Hunk sources: libgit2's patch printer for diffs against the index or a tree, libgit2's
// in-memory patch of two texts, and one-sided hunks for files that exist on one side only.
#include "git/diff/hunks.h"

#include <git2.h>

#include <charconv>
#include <memory>
#include <tuple>

#include "base/unicode.h"
#include "base/utf8.h"
#include "git/objects/lookup.h"
#include "git/repo.h"

namespace tarvic::git::diff {
namespace {

using objects::failure_text;

// Turns two resolved sides, or two optional texts, into numbered hunks. generate_diff_hunks picks
// the route: pairs that Source covers are printed by libgit2 line by line into a HunkParser, while
// renames and the remaining pairs are read as texts and go through generate_hunks_from_content.
// There two present texts become a git_patch that hunks_of_patch walks, and a lone text goes to
// one_sided. Both libgit2 routes run mark_change_blocks on each complete hunk; one-sided hunks
// skip it, having no opposite lines to pair. Failures travel back as text in the Result.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Runs of white space count as one separator, and leading or trailing ones yield no empty part: "
// -5 +5,2 " gives "-5" and "+5,2". The parts are views into the argument, so they must not outlive
// it.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) parts.push_back(text.substr(start, i - start));
    }
    return parts;
}

// Accepts only text that is a number from end to end. Empty text, a sign, trailing characters such
// as in "5x", and values beyond 32 bits all give nullopt, which parse_range turns into its
// defaults.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    std::uint32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "{start},{count}" after its sign characters: start 0 and count 1 where they do not parse.
std::pair<std::uint32_t, std::uint32_t> parse_range(std::string_view part, char sign) {
    while (!part.empty() && part.front() == sign) part.remove_prefix(1);
    // With no comma, find returns npos and substr takes the whole part, so "5" parses as start 5
    // and returns early with count 1, the patch format's shorthand for a single line.
    const std::size_t comma = part.find(',');
    const std::uint32_t start = parse_u32(part.substr(0, comma)).value_or(0);
    if (comma == std::string_view::npos) return {start, 1};
    std::string_view count = part.substr(comma + 1);
    // Anything from a second comma on is cut off, so "5,2,9" still reads as start 5 and count 2.
    count = count.substr(0, count.find(','));
    return {start, parse_u32(count).value_or(1)};
}

// The text's lines split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // A final line feed ends the last line and does not open another: for "x\n\n" the lines are
    // "x" and "", and then start equals the size. An empty text has no lines at all.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Only a carriage return that stands before a line feed is part of the line ending. One at
        // the very end of a text without a final line feed stays in the line.
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The whole text as one hunk of additions (`added`) or deletions.
Hunks one_sided(std::string_view text, bool added) {
    const std::vector<std::string_view> lines = split_lines(text);
    // An empty file gives no hunk at all, not a hunk of zero lines.
    if (lines.empty()) return {};
    const auto count = static_cast<std::uint32_t>(lines.size());
    DiffHunk hunk;
    const std::string n = std::to_string(count);
    if (added) {
        hunk.new_start = 1;
        hunk.new_lines = count;
        // The side that does not exist keeps the range 0,0. Unlike the headers built in
        // hunks_of_patch, this one ends in a line feed.
        hunk.header = "@@ -0,0 +1," + n + " @@\n";
    } else {
        hunk.old_start = 1;
        hunk.old_lines = count;
        hunk.header = "@@ -1," + n + " +0,0 @@\n";
    }
    hunk.lines.reserve(lines.size());
    std::uint32_t number = 1;
    for (std::string_view line : lines) {
        DiffLine out;
        out.line_type = added ? DiffLineType::Addition : DiffLineType::Deletion;
        (added ? out.new_line_number : out.old_line_number) = number++;
        // Every line gets a line feed, the last one too, so a text without a final line feed looks
        // the same here as one with it.
        out.content.reserve(line.size() + 1);
        out.content.append(line);
        out.content += '\n';
        hunk.lines.push_back(std::move(out));
    }
    Hunks hunks;
    hunks.push_back(std::move(hunk));
    return hunks;
}

// libgit2 reports -1 for the side on which a line does not exist, such as the new side of a
// deletion; that becomes nullopt.
std::optional<std::uint32_t> line_number(int number) {
    if (number < 0) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

// Copies everything out of the patch, since the range and line pointers belong to it, so the
// returned hunks stay valid after the caller frees it. The first failing libgit2 call discards the
// hunks gathered so far and returns its error text.
Result<Hunks, std::string> hunks_of_patch(git_patch* patch) {
    Hunks hunks;
    const std::size_t count = git_patch_num_hunks(patch);
    hunks.reserve(count);
    for (std::size_t h = 0; h < count; ++h) {
        const git_diff_hunk* range = nullptr;
        std::size_t lines = 0;
        int code = git_patch_get_hunk(&range, &lines, patch, h);
        if (code < 0) return err(failure_text(code));
        DiffHunk hunk;
        hunk.old_start = static_cast<std::uint32_t>(range->old_start);
        hunk.old_lines = static_cast<std::uint32_t>(range->old_lines);
        hunk.new_start = static_cast<std::uint32_t>(range->new_start);
        hunk.new_lines = static_cast<std::uint32_t>(range->new_lines);
        // The header is rebuilt from the numbers, so a count of 1 is written out and the function
        // text libgit2 may append is left off, as is the line feed.
        hunk.header = "@@ -" + std::to_string(hunk.old_start) + "," +
                      std::to_string(hunk.old_lines) + " +" + std::to_string(hunk.new_start) + "," +
                      std::to_string(hunk.new_lines) + " @@";
        hunk.lines.reserve(lines);
        for (std::size_t l = 0; l < lines; ++l) {
            const git_diff_line* line = nullptr;
            code = git_patch_get_line_in_hunk(&line, patch, h, l);
            if (code < 0) return err(failure_text(code));
            DiffLine out;
            // Every origin besides plain deletion and addition becomes Context. That includes the
            // "No newline at end of file" markers, which HunkParser drops instead.
            out.line_type = line->origin == GIT_DIFF_LINE_DELETION   ? DiffLineType::Deletion
                            : line->origin == GIT_DIFF_LINE_ADDITION ? DiffLineType::Addition
                                                                     : DiffLineType::Context;
            out.old_line_number = line_number(line->old_lineno);
            out.new_line_number = line_number(line->new_lineno);
            const std::string_view bytes(line->content, line->content_len);
            // A line that is not valid UTF-8 keeps its type and numbers but has empty content.
            // HunkParser substitutes replacement characters instead.
            if (unicode::is_valid_utf8(bytes)) out.content.assign(bytes);
            hunk.lines.push_back(std::move(out));
        }
        // Needs the hunk's full line list, because a deletion counts as changed only once the
        // additions after it are known.
        mark_change_blocks(hunk.lines);
        hunks.push_back(std::move(hunk));
    }
    return hunks;
}

// The options of a libgit2 diff of one path: untracked files with their content, the path
// matched literally (never as a wildcard pattern), three lines of context.
struct OnePathOptions {
    explicit OnePathOptions(std::string_view path) : m_path(path) {
        git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
        options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                        GIT_DIFF_SHOW_UNTRACKED_CONTENT | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        // The options hold raw pointers into this object: pathspec points to m_paths, which points
        // to the characters of m_path. The object must therefore outlive the diff call, and
        // copying is deleted because a copy's pointers would still lead into the source object.
        // m_path also supplies the terminating null that a string_view does not promise.
        m_paths[0] = m_path.data();
        options.pathspec = {m_paths, 1};
        options.context_lines = 3;
    }
    OnePathOptions(const OnePathOptions&) = delete;
    OnePathOptions& operator=(const OnePathOptions&) = delete;

    git_diff_options options;

  private:
    std::string m_path;
    char* m_paths[1] = {};
};

// The side pairs that are handed to a libgit2 diff call, old side first. Callers pick the value to
// match the kinds of their sides, since the tree cases below read the tree of the side concerned.
enum class Source { IndexToWorkdir, TreeToIndex, TreeToTree, TreeToWorkdir };

// Creates the diff for one path, then has libgit2 print it as a patch straight into a HunkParser.
// Sides that are not trees serve no purpose here beyond a uniform signature, because the index and
// working directory are reached through the repository.
Result<Hunks, std::string> libgit2_hunks(const Repository& repository, std::string_view path,
                                         Source source, const ResolvedTarget& old_side,
                                         const ResolvedTarget& new_side) {
    OnePathOptions one(path);
    git_diff* raw = nullptr;
    int code = 0;
    switch (source) {
        case Source::IndexToWorkdir:
            // A null index makes libgit2 use the repository's own index.
            code = git_diff_index_to_workdir(&raw, repository.get(), nullptr, &one.options);
            break;
        case Source::TreeToIndex:
            code = git_diff_tree_to_index(&raw, repository.get(), old_side.tree.get(), nullptr,
                                          &one.options);
            break;
        case Source::TreeToTree:
            code = git_diff_tree_to_tree(&raw, repository.get(), old_side.tree.get(),
                                         new_side.tree.get(), &one.options);
            break;
        case Source::TreeToWorkdir:
            code = git_diff_tree_to_workdir_with_index(&raw, repository.get(), old_side.tree.get(),
                                                       &one.options);
            break;
    }
    if (code < 0) return err(failure_text(code));
    // Takes ownership only after the error check, so that the diff is freed on both returns below.
    const DiffPtr diff(raw);
    HunkParser parser;
    code = git_diff_print(
        diff.get(), GIT_DIFF_FORMAT_PATCH,
        [](const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
            static_cast<HunkParser*>(payload)->parse_diff_to_hunks(
                line->origin, std::string_view(line->content, line->content_len));
            return 0;
        },
        &parser);
    if (code < 0) return err(failure_text(code));
    return parser.finish();
}

// Reads a side's text; a failed read is an absent text.
std::optional<std::string> text_or_absent(const Repository& repository,
                                          const std::filesystem::path& workdir,
                                          std::string_view path, const ResolvedTarget& side) {
    auto text = get_content_from_resolved_target(repository, workdir, path, side);
    if (!text.ok()) return std::nullopt;
    return std::move(text).value();
}

// Since a failed read counts as absent, a file missing on one side comes out as wholly added or
// deleted, and one missing on both gives no hunks and no error.
Result<Hunks, std::string> hunks_of_texts(const Repository& repository,
                                          const std::filesystem::path& workdir,
                                          std::string_view old_path, std::string_view path,
                                          const ResolvedTarget& old_side,
                                          const ResolvedTarget& new_side) {
    return generate_hunks_from_content(text_or_absent(repository, workdir, old_path, old_side),
                                       text_or_absent(repository, workdir, path, new_side));
}

// A tree against the working directory: whole-file hunks for an untracked or a deleted file,
// else libgit2's diff through the index.
Result<Hunks, std::string> tree_to_workdir_hunks(const Repository& repository,
                                                 const std::filesystem::path& workdir,
                                                 std::string_view path,
                                                 const ResolvedTarget& old_side,
                                                 const ResolvedTarget& new_side) {
    unsigned int flags = 0;
    // git_status_file needs a null-terminated path, which a string_view does not guarantee.
    const std::string name(path);
    // A failed status lookup is not an error here: control falls through to the libgit2 diff, as
    // it does for files with none of the flags tested below.
    if (git_status_file(&flags, repository.get(), name.c_str()) == 0) {
        // A file that has been staged as new is left out here, so it goes through the diff with
        // the index.
        if ((flags & GIT_STATUS_WT_NEW) && !(flags & GIT_STATUS_INDEX_NEW)) {
            return generate_untracked_file_hunks(workdir, path);
        }
        if (flags & (GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_DELETED)) {
            return generate_deleted_file_hunks(repository, workdir, path, old_side);
        }
    }
    return libgit2_hunks(repository, path, Source::TreeToWorkdir, old_side, new_side);
}

// Whether the working-tree file is an empty regular file. libgit2 1.5.1 aborts the process when
// it patches such a file under a text or end-of-line attribute (it frees a static buffer), so
// these are diffed from their texts.
bool empty_in_workdir(const std::filesystem::path& workdir, std::string_view path) {
    auto bytes = read_worktree_file(workdir, path);
    return bytes.ok() && bytes->empty();
}

}  // namespace

Result<Hunks, std::string> generate_diff_hunks(const Repository& repository,
                                               const std::filesystem::path& workdir,
                                               std::string_view path, std::string_view old_path,
                                               const ResolvedTarget& old_side,
                                               const ResolvedTarget& new_side) {
    using Kind = ResolvedTarget::Kind;
    // These cases have no matching Source or must avoid the patch printer: a rename, whose two
    // paths do not fit a one-path diff; the working tree as old side; the index against anything
    // but the working tree; and an empty working-tree file. The last test reads the file, so it
    // stands behind the check of the new side's kind.
    if (old_path != path || old_side.kind == Kind::WorkingTree ||
        (old_side.kind == Kind::Index && new_side.kind != Kind::WorkingTree) ||
        (new_side.kind == Kind::WorkingTree && empty_in_workdir(workdir, path))) {
        return hunks_of_texts(repository, workdir, old_path, path, old_side, new_side);
    }
    // The condition above already took every other pair with an index as old side, so the new side
    // must be the working tree here. Past this point the old side is a tree.
    if (old_side.kind == Kind::Index) {
        return libgit2_hunks(repository, path, Source::IndexToWorkdir, old_side, new_side);
    }
    switch (new_side.kind) {
        case Kind::WorkingTree:
            return tree_to_workdir_hunks(repository, workdir, path, old_side, new_side);
        case Kind::Index:
            return libgit2_hunks(repository, path, Source::TreeToIndex, old_side, new_side);
        case Kind::Tree:
            break;
    }
    return libgit2_hunks(repository, path, Source::TreeToTree, old_side, new_side);
}

Result<Hunks, std::string> generate_hunks_from_content(const std::optional<std::string>& old_text,
                                                       const std::optional<std::string>& new_text) {
    if (!old_text && !new_text) return Hunks{};
    if (!old_text) return one_sided(*new_text, true);
    if (!new_text) return one_sided(*old_text, false);
    // This function takes no Repository, so it cannot count on libgit2 having been set up by
    // opening one.
    ensure_initialized();
    git_patch* raw = nullptr;
    // The null arguments are the two file names and the options, which leaves libgit2's defaults
    // in force. The texts are passed by pointer and stay alive in the caller until the patch has
    // been read.
    const int code = git_patch_from_buffers(&raw, old_text->data(), old_text->size(), nullptr,
                                            new_text->data(), new_text->size(), nullptr, nullptr);
    if (code < 0) return err(failure_text(code));
    const std::unique_ptr<git_patch, void (*)(git_patch*)> patch(raw, git_patch_free);
    return hunks_of_patch(patch.get());
}

// Unlike text_or_absent, a failed read of the old side is returned as an error through TRY.
Result<Hunks, std::string> generate_deleted_file_hunks(const Repository& repository,
                                                       const std::filesystem::path& workdir,
                                                       std::string_view path,
                                                       const ResolvedTarget& old_side) {
    const std::string text =
        TRY(get_content_from_resolved_target(repository, workdir, path, old_side));
    return one_sided(text, false);
}

Result<Hunks, std::string> generate_untracked_file_hunks(const std::filesystem::path& workdir,
                                                         std::string_view path) {
    const std::string bytes = TRY(read_worktree_file(workdir, path));
    // Invalid bytes fail the whole call; they are not replaced as in HunkParser.
    if (!unicode::is_valid_utf8(bytes)) return err(std::string(NOT_UTF8));
    return one_sided(bytes, true);
}

void mark_change_blocks(std::vector<DiffLine>& lines) {
    std::size_t i = 0;
    while (i < lines.size()) {
        if (lines[i].line_type != DiffLineType::Deletion &&
            lines[i].line_type != DiffLineType::Addition) {
            ++i;
            continue;
        }
        const std::size_t deletions = i;
        while (i < lines.size() && lines[i].line_type == DiffLineType::Deletion) ++i;
        const std::size_t additions = i;
        while (i < lines.size() && lines[i].line_type == DiffLineType::Addition) ++i;
        if (additions > deletions && i > additions) {
            for (std::size_t k = deletions; k < i; ++k) lines[k].is_changed = true;
        }
    }
}

// An empty m_lines means that no hunk is open, which makes this a no-op before the first header.
// The reset matters, because a moved-from vector would still count as an open hunk.
void HunkParser::close_hunk() {
    if (!m_lines) return;
    mark_change_blocks(*m_lines);
    m_hunks.push_back(DiffHunk{m_old_start, m_old_count, m_new_start, m_new_count, m_header,
                               std::move(*m_lines)});
    m_lines.reset();
}

// A hunk header closes the hunk in progress and opens the next; other lines are appended to the
// open one. The order of calls must be the printer's order, since line numbers are counted on from
// the header and not taken from libgit2.
void HunkParser::parse_diff_to_hunks(char origin, std::string_view content) {
    switch (origin) {
        case GIT_DIFF_LINE_CONTEXT_EOFNL:
        case GIT_DIFF_LINE_ADD_EOFNL:
        case GIT_DIFF_LINE_DEL_EOFNL:
        case GIT_DIFF_LINE_BINARY:
        case GIT_DIFF_LINE_FILE_HDR:
            return;
        case GIT_DIFF_LINE_HUNK_HDR: {
            // Must come before the header and ranges are overwritten, because close_hunk stores
            // those fields with the finished hunk.
            close_hunk();
            m_header = utf8::lossy(content);
            const std::size_t first = m_header.find("@@");
            if (first != std::string::npos) {
                std::string_view ranges = std::string_view(m_header).substr(first + 2);
                // Only the text between the two "@@" is parsed; function text behind them stays in
                // m_header. From "@@ -5 +5,2 @@ int main()" the parts "-5" and "+5,2" give old 5,1
                // and new 5,2. With fewer than two parts, the ranges of the previous hunk remain.
                ranges = ranges.substr(0, ranges.find("@@"));
                const std::vector<std::string_view> parts = split_white_space(ranges);
                if (parts.size() >= 2) {
                    std::tie(m_old_start, m_old_count) = parse_range(parts[0], '-');
                    std::tie(m_new_start, m_new_count) = parse_range(parts[1], '+');
                }
            }
            m_old_line = m_old_start;
            m_new_line = m_new_start;
            m_lines.emplace();
            return;
        }
        default:
            break;
    }
    // Content before the first hunk header has no hunk to belong to and is dropped.
    if (!m_lines) return;
    DiffLine line;
    line.content = utf8::lossy(content);
    // A deletion advances only the old counter, an addition only the new one, and a context line
    // both. After a header of 5 and 5, one deletion and two additions get old 5, new 5 and new 6.
    if (origin == GIT_DIFF_LINE_DELETION) {
        line.line_type = DiffLineType::Deletion;
        line.old_line_number = m_old_line++;
    } else if (origin == GIT_DIFF_LINE_ADDITION) {
        line.line_type = DiffLineType::Addition;
        line.new_line_number = m_new_line++;
    } else {
        line.line_type = DiffLineType::Context;
        line.old_line_number = m_old_line++;
        line.new_line_number = m_new_line++;
    }
    m_lines->push_back(std::move(line));
}

// Call it once, after the last line: it closes the hunk still open, which no further header would
// do, and moves the collected hunks out of the parser.
Hunks HunkParser::finish() {
    close_hunk();
    return std::move(m_hunks);
}

}  // namespace tarvic::git::diff
