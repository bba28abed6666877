// The JSON writers of the diff and history records: one per record, keys in the record's declared
// order, optional members left out or written as null by each record's own rule. Compact and
// pretty text carry the same members in the same order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "git/types.h"

namespace tarvic::git::records {

enum class Layout { Compact, Pretty };

// "added", "modified", "deleted", "renamed", "copied", "untracked".
std::string_view status_text(FileStatus status);
// "context", "addition", "deletion", "nonewline".
std::string_view line_type_text(DiffLineType type);

// Each appends one compact JSON value to `out`.
void write(std::string& out, const std::string& text);
void write(std::string& out, const ChangedFile& file);
void write(std::string& out, const DiffLine& line);
void write(std::string& out, const DiffHunk& hunk);
void write(std::string& out, const FileDiff& diff);
void write(std::string& out, const DiffStats& stats);
void write(std::string& out, const CommitHistoryItem& item);
void write(std::string& out, const CommitQueryResult& result);

// A JSON array of records.
template <class T>
void write(std::string& out, const std::vector<T>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        write(out, items[i]);
    }
    out += ']';
}

// The record (or list of records) as JSON text in the layout asked for.
template <class T>
std::string to_json(const T& record, Layout layout = Layout::Compact) {
    std::string out;
    write(out, record);
    return layout == Layout::Pretty ? json::pretty(out) : out;
}

}  // namespace tarvic::git::records
