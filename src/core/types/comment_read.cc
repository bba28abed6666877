// Strict readers of the comment anchors, from a value tree or from JSON text.
#include "base/json.h"
#include "core/types/comment.h"

namespace tarvic {

namespace {

using rec::MapReader;
using rec::ReadType;

// The member under `key` when present; null is read like any other value, so a required key given
// as null is a type error. Required keys are checked once every present key has been read.
template <class Fn>
auto present(const MapReader& map, std::string_view key, Fn read)
    -> rec::R<std::optional<ReadType<Fn>>> {
    const Value* value = TRY(map.get(key));
    // An absent key isn't an error yet; require decides that later. This lets a bad value in
    // another key be reported ahead of a missing one.
    if (!value) return std::optional<ReadType<Fn>>{};
    return std::optional<ReadType<Fn>>{TRY(read(*value))};
}

// Second half of the pair with present: unwraps the value or reports the key as missing, at the
// position of the enclosing map.
template <class T>
rec::R<T> require(std::optional<T>&& value, std::string_view key, const MapReader& map) {
    if (!value) return err(rec::missing_field(key, map.mark()));
    return std::move(*value);
}

// Syntax errors and reader errors both end up as plain strings. The whole text is parsed first, so
// "{} x" fails on its trailing characters before any member is read.
template <class Record, class Read>
Result<Record, std::string> from_text(std::string_view text, Read read) {
    auto value = json::parse(text);
    if (!value) return err(value.error().text());
    auto record = read(*value);
    if (!record) return err(record.error().text());
    return std::move(record).value();
}

}  // namespace

// The hash is looked up first but required last: an object with a malformed timestamp and no hash
// reports the timestamp.
rec::R<CommitInfo> read_commit_info(const Value& value) {
    MapReader map = TRY(MapReader::open(value, "struct CommitInfo"));
    CommitInfo commit;
    auto hash = TRY(present(map, "hash", rec::read_string));
    commit.short_hash = TRY(map.optional("shortHash", rec::read_string));
    commit.message = TRY(map.optional("message", rec::read_string));
    commit.author = TRY(map.optional("author", rec::read_string));
    commit.timestamp = TRY(map.optional("timestamp", rec::read_i64));
    commit.hash = TRY(require(std::move(hash), "hash", map));
    return commit;
}

// No key is required, so an empty object yields the default anchor. A default stands in only for
// an absent key; null for contentSnapshot is a type error, whereas null for precedingHeading
// leaves it unset.
rec::R<MarkdownBlockAnchor> read_markdown_block_anchor(const Value& value) {
    MapReader map = TRY(MapReader::open(value, "struct MarkdownBlockAnchor"));
    MarkdownBlockAnchor anchor;
    anchor.block_type =
        TRY(map.with_default("blockType", read_markdown_block_type, MarkdownBlockType::Paragraph));
    anchor.content_snapshot = TRY(map.with_default("contentSnapshot", rec::read_string, ""));
    anchor.preceding_heading = TRY(map.optional("precedingHeading", rec::read_string));
    anchor.block_index_at_creation =
        TRY(map.with_default("blockIndexAtCreation", rec::read_u32, 0));
    // The range is that of the 8-bit field: 255 is read, 256 is an error.
    anchor.heading_level = TRY(map.optional("headingLevel", rec::read_u8));
    anchor.is_checkbox = TRY(map.optional("isCheckbox", rec::read_bool));
    anchor.checkbox_checked = TRY(map.optional("checkboxChecked", rec::read_bool));
    return anchor;
}

// Each value present is checked before any required key is missed. After that the order of the
// require calls decides which key is named: given only a side, the error is about filePath, not
// lineNumber.
rec::R<DiffLineContext> read_diff_line_context(const Value& value) {
    MapReader map = TRY(MapReader::open(value, "struct DiffLineContext"));
    DiffLineContext context;
    auto file_path = TRY(present(map, "filePath", rec::read_string));
    auto line_number = TRY(present(map, "lineNumber", rec::read_u32));
    auto side = TRY(present(map, "side", read_diff_side));
    context.line_content = TRY(map.optional("lineContent", rec::read_string));
    context.diff_hunk = TRY(map.optional("diffHunk", rec::read_string));
    // A null commit leaves the member unset, but a commit object must itself contain a hash, or
    // the whole context fails.
    context.commit = TRY(map.optional("commit", read_commit_info));
    context.commit_hash = TRY(map.optional("commitHash", rec::read_string));
    context.file_path = TRY(require(std::move(file_path), "filePath", map));
    context.line_number = TRY(require(std::move(line_number), "lineNumber", map));
    context.side = TRY(require(std::move(side), "side", map));
    return context;
}

// Only the page URL and selector are required; snapshot and tag name fall back to empty strings.
// Unknown keys are skipped, so a misspelt "page_url" shows up as a missing pageUrl.
rec::R<DomElementAnchor> read_dom_element_anchor(const Value& value) {
    MapReader map = TRY(MapReader::open(value, "struct DomElementAnchor"));
    DomElementAnchor anchor;
    auto page_url = TRY(present(map, "pageUrl", rec::read_string));
    auto selector = TRY(present(map, "selector", rec::read_string));
    anchor.content_snapshot = TRY(map.with_default("contentSnapshot", rec::read_string, ""));
    anchor.tag_name = TRY(map.with_default("tagName", rec::read_string, ""));
    anchor.preceding_heading = TRY(map.optional("precedingHeading", rec::read_string));
    anchor.selected_text = TRY(map.optional("selectedText", rec::read_string));
    anchor.selection_start = TRY(map.optional("selectionStart", rec::read_u32));
    anchor.selection_end = TRY(map.optional("selectionEnd", rec::read_u32));
    anchor.page_url = TRY(require(std::move(page_url), "pageUrl", map));
    anchor.selector = TRY(require(std::move(selector), "selector", map));
    return anchor;
}

// The record type is spelled out because from_text uses it only in its result, where it can't be
// deduced.
Result<MarkdownBlockAnchor, std::string> parse_markdown_block_anchor(std::string_view json) {
    return from_text<MarkdownBlockAnchor>(json, read_markdown_block_anchor);
}
Result<DiffLineContext, std::string> parse_diff_line_context(std::string_view json) {
    return from_text<DiffLineContext>(json, read_diff_line_context);
}
Result<DomElementAnchor, std::string> parse_dom_element_anchor(std::string_view json) {
    return from_text<DomElementAnchor>(json, read_dom_element_anchor);
}

}  // namespace tarvic
