// The diff route: changed Markdown files under the doc roots, cut into change blocks.
#include "dev/diff.h"

#include <cstdio>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "commands/stdio.h"
#include "dev/files.h"
#include "dev/state.h"
#include "git/diff/changed_files.h"
#include "git/diff/file_diff.h"
#include "git/objects/damage_watch.h"
#include "git/repo.h"
#include "git/types.h"

namespace tarvic::dev {
namespace {

namespace stdfs = std::filesystem;

std::string_view status_label(git::FileStatus status) {
    switch (status) {
        case git::FileStatus::Added:
            return "added";
        case git::FileStatus::Modified:
            return "modified";
        case git::FileStatus::Deleted:
            return "deleted";
        case git::FileStatus::Renamed:
            return "renamed";
        case git::FileStatus::Copied:
            return "copied";
        case git::FileStatus::Untracked:
            return "untracked";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can warn when a new status is added without a label.
    return "modified";
}

// Decodes whole code points, since several of the separators take more than one byte. Empty text
// is blank, and so is a bare line ending, because CR and LF lie within 0x09 to 0x0d; callers can
// pass a line without stripping it.
bool is_blank(std::string_view text) {
    // Unicode white space: the ASCII controls and space, NEL, NBSP and the other separators.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8::next(text, pos);
        const bool space = (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 ||
                           c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
                           c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
        if (!space) return false;
    }
    return true;
}

std::string_view without_line_ending(std::string_view text) {
    // The two-character ending is tested first; the other way round, a CR LF line would keep its
    // CR. At most one ending is removed.
    if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
    if (text.ends_with("\n")) return text.substr(0, text.size() - 1);
    return text;
}

// Builds one block from a run of changed lines: deletions go to the old side, everything else to
// the new side. Each side starts at the number of its first line and is joined with LF, without
// one at the end.
DiffHunkOut build_subhunk(const std::vector<const git::DiffLine*>& run,
                          std::optional<std::uint32_t> previous_new, std::uint32_t hunk_new_start) {
    DiffHunkOut out;
    std::optional<std::uint32_t> old_start, new_start;
    for (const git::DiffLine* line : run) {
        const std::string_view text = without_line_ending(line->content);
        if (line->line_type == git::DiffLineType::Deletion) {
            // The count, not the text, tells whether a line came before, so an empty first line
            // still gets its separator: "" followed by "b" gives "\nb".
            if (out.old_lines++ > 0) out.old_text.push_back('\n');
            out.old_text.append(text);
            if (!old_start) old_start = line->old_line_number;
        } else {
            if (out.new_lines++ > 0) out.new_text.push_back('\n');
            out.new_text.append(text);
            if (!new_start) new_start = line->new_line_number;
        }
    }
    out.old_start = old_start.value_or(0);
    out.new_start = new_start ? *new_start : previous_new ? *previous_new + 1 : hunk_new_start;
    return out;
}

// The "changed" pair repeats the new start and count because a block holds changed lines only,
// with no context around them to make the two ranges differ.
std::string hunk_json(const DiffHunkOut& h) {
    json::ObjectWriter w;
    w.unsigned_integer("oldStart", h.old_start)
        .unsigned_integer("oldLines", h.old_lines)
        .unsigned_integer("newStart", h.new_start)
        .unsigned_integer("newLines", h.new_lines)
        .unsigned_integer("changedNewStart", h.new_start)
        .unsigned_integer("changedNewLines", h.new_lines)
        .text("oldText", h.old_text)
        .text("newText", h.new_text);
    return w.finish();
}

// Compares component by component rather than as text, so "/w/docs2/a.md" does not count as lying
// under "/w/docs". Both paths should be normalized beforehand, as the caller does, since ".." is
// not resolved here.
bool starts_with_path(const stdfs::path& path, const stdfs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

bool is_markdown(std::string_view path) {
    const std::string lower = ascii_lower(path);
    return lower.ends_with(".md") || lower.ends_with(".mdx") || lower.ends_with(".markdown");
}

std::optional<std::string> head_sha(const stdfs::path& cwd) {
    auto repository = git::repo::open(cwd);
    if (!repository.ok()) return std::nullopt;
    auto head = git::repo::resolve_commit(*repository, "HEAD");
    if (!head.ok()) return std::nullopt;
    return head->hex().substr(0, 8);
}

}  // namespace

// Cuts a hunk into blocks at context lines and at blank changed lines that follow text. Added
// lines "a", "", "b" at 5, 6 and 7 give two blocks, starting at 5 and 7, and the blank line
// belongs to neither. A blank line with no text before it in the run does not cut; it stays in the
// block.
std::vector<DiffHunkOut> hunk_to_subhunks(const git::DiffHunk& hunk) {
    std::vector<DiffHunkOut> blocks;
    // Points into the hunk's own lines, so the hunk must stay unchanged until the last run is
    // closed.
    std::vector<const git::DiffLine*> run;
    std::optional<std::uint32_t> previous_new;
    bool run_has_text = false;
    const auto close = [&] {
        if (!run.empty()) blocks.push_back(build_subhunk(run, previous_new, hunk.new_start));
        run.clear();
        run_has_text = false;
    };
    for (const git::DiffLine& line : hunk.lines) {
        switch (line.line_type) {
            case git::DiffLineType::Addition:
            case git::DiffLineType::Deletion:
                if (is_blank(line.content) && run_has_text) {
                    // Closing comes before the update, here and for context lines: build_subhunk
                    // reads previous_new as the line ahead of the run, and this line comes after
                    // it.
                    close();
                    if (line.new_line_number) previous_new = line.new_line_number;
                } else {
                    run_has_text = run_has_text || !is_blank(line.content);
                    run.push_back(&line);
                }
                break;
            case git::DiffLineType::Context:
                close();
                if (line.new_line_number) previous_new = line.new_line_number;
                break;
            case git::DiffLineType::NoNewline:
                break;
        }
    }
    // A hunk may end on a changed line, with nothing after it to close the run; without this call
    // the last block would be lost.
    close();
    return blocks;
}

namespace {

Response diff_unwatched(const AppState& state) {
    if (state.doc_roots.empty()) return json_response(200, R"({"files":[],"headSha":null})");
    git::DiffParams params;
    params.base = git::DiffTarget::of_revision(state.base_branch);
    params.head = git::DiffTarget::working_tree();
    params.merge_base = true;
    auto changed = git::changed_files::get_changed_files(state.cwd, params);
    if (!changed.ok()) return error_response(500, "git diff failed: " + changed.error());

    std::vector<stdfs::path> roots;
    for (const std::string& root : state.doc_roots)
        roots.push_back(normalize_path(state.cwd / root));
    std::string files = "[";
    for (const git::ChangedFile& file : *changed) {
        // File and roots are both joined to the working directory and normalized in the same way,
        // so that their components can be compared.
        const stdfs::path full = normalize_path(state.cwd / file.path);
        bool inside = false;
        for (const stdfs::path& root : roots) inside = inside || starts_with_path(full, root);
        if (!inside || !is_markdown(file.path)) continue;
        auto diff = git::file_diff::get_file_diff(state.cwd, file.path, file.old_path, params);
        // A file whose diff fails is reported on stderr and left out, so the other files still
        // reach the client.
        if (!diff.ok()) {
            (void)commands::write_stderr("[tarvic dev] /api/diff: skipping " + file.path +
                                         " \u2014 get_file_diff failed: " + diff.error() + "\n");
            continue;
        }
        if (diff->is_binary) continue;
        std::string hunks;
        for (const git::DiffHunk& hunk : diff->hunks) {
            for (const DiffHunkOut& block : hunk_to_subhunks(hunk)) {
                // The empty string marks that no block has been written yet: the first one opens
                // the array, later ones add a comma, and the closing bracket is added only when
                // the entry is built. A file without blocks, such as a pure rename, is thereby
                // recognized and dropped below.
                hunks += hunks.empty() ? "[" : ",";
                hunks += hunk_json(block);
            }
        }
        if (hunks.empty()) continue;
        json::ObjectWriter w;
        w.text("path", file.path)
            .text("status", status_label(file.status))
            .raw("hunks", hunks + "]");
        if (files.size() > 1) files.push_back(',');
        files += w.finish();
    }
    files.push_back(']');
    const std::optional<std::string> sha = head_sha(state.cwd);
    json::ObjectWriter w;
    w.raw("files", files).raw("headSha", sha ? json::quote(*sha) : "null");
    return json_response(200, w.finish());
}

}  // namespace

Response get_diff(const AppState& state) {
    // A damaged object ends the route as a failed diff does, rather than a file skipped or a
    // head left out around it.
    const git::DamageWatch watch;
    // The finished response is held until the watch has been asked, so damage met on the way
    // replaces even a 200 with a 500. The watch has to be created before this call to cover the
    // whole of it.
    Response response = diff_unwatched(state);
    if (auto text = watch.text()) return error_response(500, "git diff failed: " + *text);
    return response;
}

}  // namespace tarvic::dev
