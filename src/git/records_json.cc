// The JSON writers of the diff and history records, written straight into one text.
#include "git/records_json.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/json_text.h"

namespace tarvic::git::records {
namespace {

// The members of one JSON object, in the order they are added. Keys are fixed ASCII names.
class Members {
  public:
    // The braces follow the object's lifetime. In `Members(out).text(...)...;` the temporary lives
    // to the end of the full expression, so the closing brace lands after the last chained member.
    explicit Members(std::string& out) : m_out(out) { m_out += '{'; }
    ~Members() { m_out += '}'; }
    // A copy would write a second closing brace when destroyed.
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;

    // Only the value is escaped; the name goes out as it stands.
    Members& text(std::string_view name, std::string_view value) {
        key(name);
        json::append_quoted(m_out, value);
        return *this;
    }
    Members& number(std::string_view name, std::uint64_t value) {
        key(name);
        append_number(value);
        return *this;
    }
    Members& signed_number(std::string_view name, std::int64_t value) {
        key(name);
        append_number(value);
        return *this;
    }
    Members& boolean(std::string_view name, bool value) {
        key(name);
        m_out += value ? "true" : "false";
        return *this;
    }
    // The text, or null when absent.
    Members& text_or_null(std::string_view name, const std::optional<std::string>& value) {
        if (value) return text(name, *value);
        key(name);
        m_out += "null";
        return *this;
    }
    // Keeps the key and writes null when absent, so every record has the member; number_if drops
    // the key instead.
    Members& number_or_null(std::string_view name, const std::optional<std::uint32_t>& value) {
        if (value) return number(name, *value);
        key(name);
        m_out += "null";
        return *this;
    }
    // Left out when absent.
    Members& text_if(std::string_view name, const std::optional<std::string>& value) {
        // Only an absent value is left out; an empty string is still written as "".
        if (value) text(name, *value);
        return *this;
    }
    Members& number_if(std::string_view name, const std::optional<std::uint32_t>& value) {
        if (value) number(name, *value);
        return *this;
    }
    // A reader has to take the missing key as false.
    Members& true_only(std::string_view name, bool value) {
        if (value) boolean(name, true);
        return *this;
    }
    template <class T>
    Members& value(std::string_view name, const T& record) {
        key(name);
        // The nested record is appended to the same text, between this object's braces. If it is
        // an object, it has a Members of its own with its own m_first, so the commas of the two
        // levels do not mix.
        write(m_out, record);
        return *this;
    }
    template <class T>
    Members& list_if_any(std::string_view name, const std::vector<T>& items) {
        // Called through value, an empty list would still get its key; here the key goes too.
        if (!items.empty()) value(name, items);
        return *this;
    }

  private:
    // Every member passes through here, and one left out never does, so commas stay right
    // whichever optional members are missing: the first key gets none, each later one gets one
    // before it.
    void key(std::string_view name) {
        if (!m_first) m_out += ',';
        m_first = false;
        m_out += '"';
        m_out += name;
        m_out += "\":";
    }
    template <class N>
    void append_number(N value) {
        // The longest 64-bit values take 20 characters, such as -9223372036854775808, so to_chars
        // cannot run out of room and its error code needs no test. It writes no terminator;
        // result.ptr marks the end.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        m_out.append(buffer, result.ptr);
    }

    std::string& m_out;
    bool m_first = true;
};

}  // namespace

std::string_view status_text(FileStatus status) {
    switch (status) {
        case FileStatus::Added:
            return "added";
        case FileStatus::Modified:
            return "modified";
        case FileStatus::Deleted:
            return "deleted";
        case FileStatus::Renamed:
            return "renamed";
        case FileStatus::Copied:
            return "copied";
        case FileStatus::Untracked:
            return "untracked";
    }
    // Reached only by a value that is none of the enumerators. With no default in the switch,
    // compilers can warn when a new enumerator lacks its word.
    return "modified";
}

std::string_view line_type_text(DiffLineType type) {
    switch (type) {
        case DiffLineType::Context:
            return "context";
        case DiffLineType::Addition:
            return "addition";
        case DiffLineType::Deletion:
            return "deletion";
        case DiffLineType::NoNewline:
            return "nonewline";
    }
    return "context";
}

void write(std::string& out, const std::string& text) { json::append_quoted(out, text); }

void write(std::string& out, const ChangedFile& file) {
    Members(out)
        .text("path", file.path)
        .text("status", status_text(file.status))
        .number("additions", file.additions)
        .number("deletions", file.deletions)
        .text_if("oldPath", file.old_path);
}

// The two line numbers keep their keys and become null when absent, unlike isChanged, which
// appears only when true.
void write(std::string& out, const DiffLine& line) {
    Members(out)
        .text("lineType", line_type_text(line.line_type))
        .number_or_null("oldLineNumber", line.old_line_number)
        .number_or_null("newLineNumber", line.new_line_number)
        .text("content", line.content)
        .true_only("isChanged", line.is_changed);
}

void write(std::string& out, const DiffHunk& hunk) {
    Members(out)
        .number("oldStart", hunk.old_start)
        .number("oldLines", hunk.old_lines)
        .number("newStart", hunk.new_start)
        .number("newLines", hunk.new_lines)
        .text("header", hunk.header)
        .value("lines", hunk.lines);
}

// An absent oldPath is null here but left out in a ChangedFile, so readers meet both forms. The
// hunks key is written even when there are none.
void write(std::string& out, const FileDiff& diff) {
    Members(out)
        .text("path", diff.path)
        .text_or_null("oldPath", diff.old_path)
        .text("status", status_text(diff.status))
        .boolean("isBinary", diff.is_binary)
        .text_if("errorMessage", diff.error_message)
        .text_if("originalContent", diff.original_content)
        .text_if("modifiedContent", diff.modified_content)
        .value("hunks", diff.hunks);
}

// With no files and nothing truncated this gives {"files":0,"additions":0,"deletions":0}.
void write(std::string& out, const DiffStats& stats) {
    Members(out)
        .number("files", stats.files)
        .number("additions", stats.additions)
        .number("deletions", stats.deletions)
        .list_if_any("filesList", stats.files_list)
        .true_only("filesTruncated", stats.files_truncated);
}

// Counts that are absent are left out, which keeps "not known" apart from a written 0.
void write(std::string& out, const CommitHistoryItem& item) {
    Members(out)
        .text("hash", item.hash)
        .text("shortHash", item.short_hash)
        .text("message", item.message)
        .text("author", item.author)
        .text("authorEmail", item.author_email)
        .signed_number("timestamp", item.timestamp)
        .boolean("isBranchCommit", item.is_branch_commit)
        .number_if("additions", item.additions)
        .number_if("deletions", item.deletions)
        .number_if("fileCount", item.file_count)
        .list_if_any("files", item.files)
        .true_only("filesTruncated", item.files_truncated)
        .list_if_any("artifactIds", item.artifact_ids);
}

void write(std::string& out, const CommitQueryResult& result) {
    Members(out)
        .value("commits", result.commits)
        .number("totalCount", result.total_count)
        .number("branchCommitCount", result.branch_commit_count)
        .number("unpushedCommitCount", result.unpushed_commit_count)
        .text("branch", result.branch)
        .boolean("isArtifactBranch", result.is_artifact_branch)
        .text_or_null("artifactId", result.artifact_id);
}

// Lays out compact JSON in one pass, two spaces per level, without parsing it: {"a":[1,2]} becomes
// six lines, with 1 and 2 indented by four spaces. The input must be well-formed and free of
// spacing between tokens, which would be copied as it is.
std::string pretty(std::string_view compact) {
    std::string out;
    out.reserve(compact.size() + compact.size() / 4);
    std::size_t level = 0;
    // Indents by the current level, so the level has to be changed before the call, both on
    // opening and on closing.
    const auto new_line = [&] {
        out += '\n';
        out.append(2 * level, ' ');
    };
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (c == '"') {
            // Copy the string whole, escapes included.
            const std::size_t start = i;
            for (++i; i < compact.size() && compact[i] != '"'; ++i) {
                // Steps over the escaped character, so the quote in "a\"b" does not end the
                // string. The loop stops on the closing quote, which the copy below includes.
                if (compact[i] == '\\') ++i;
            }
            out.append(compact.substr(start, i - start + 1));
        } else if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            // Empty objects and lists stay on one line as {} or []. The closing bracket is
            // consumed here, so the level is not touched.
            if (i + 1 < compact.size() && compact[i + 1] == close) {
                out += c;
                out += close;
                ++i;
                continue;
            }
            out += c;
            ++level;
            new_line();
        } else if (c == '}' || c == ']') {
            // Lowered first, so the bracket lines up with the line that opened it.
            --level;
            new_line();
            out += c;
        } else if (c == ',') {
            out += ',';
            new_line();
        } else if (c == ':') {
            // Colons, commas and brackets inside strings never get here, as strings are copied
            // whole above.
            out += ": ";
        } else {
            // Digits, signs and the letters of true, false and null.
            out += c;
        }
    }
    return out;
}

}  // namespace tarvic::git::records
