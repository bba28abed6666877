// Review-comment records: threads, replies, their anchors (a Markdown block, a diff line, a page
// element), the enumerations that classify them, their two JSON forms and their ids.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "base/result.h"
#include "base/time.h"
#include "base/value.h"

namespace tarvic {

enum class CommentState : std::uint8_t { Draft, Open, Resolved };
enum class CommentOrigin : std::uint8_t { User, Agent };
enum class CommentType : std::uint8_t {
    ArtifactLine,
    ArtifactDocument,
    CodeLine,
    CodeFile,
    RenderedPage,
    RenderedElement
};
enum class MarkdownBlockType : std::uint8_t {
    Paragraph,
    Heading,
    ListItem,
    Code,
    Quote,
    TableRow,
    HorizontalRule
};
enum class DiffSide : std::uint8_t { Left, Right };

// Each value's one text ("draft", "artifact-line", "list-item", "left", ...).
std::string_view to_string(CommentState state);
std::string_view to_string(CommentOrigin origin);
std::string_view to_string(CommentType type);
std::string_view to_string(MarkdownBlockType type);
std::string_view to_string(DiffSide side);

// The value whose text is exactly `text`, or nullopt.
std::optional<CommentState> parse_comment_state(std::string_view text);
std::optional<CommentOrigin> parse_comment_origin(std::string_view text);
std::optional<CommentType> parse_comment_type(std::string_view text);

// The commit a code thread refers to.
struct CommitInfo {
    std::string hash;
    std::optional<std::string> short_hash;
    std::optional<std::string> message;
    std::optional<std::string> author;
    std::optional<std::int64_t> timestamp;
    friend bool operator==(const CommitInfo&, const CommitInfo&) = default;
};

// A block of an artifact's Markdown body. Every member has a default, so `{}` reads as the
// default anchor.
struct MarkdownBlockAnchor {
    MarkdownBlockType block_type = MarkdownBlockType::Paragraph;
    std::string content_snapshot;
    std::optional<std::string> preceding_heading;
    std::uint32_t block_index_at_creation = 0;
    std::optional<std::uint8_t> heading_level;
    std::optional<bool> is_checkbox;
    std::optional<bool> checkbox_checked;
    friend bool operator==(const MarkdownBlockAnchor&, const MarkdownBlockAnchor&) = default;
};

// One line of a code diff.
struct DiffLineContext {
    std::string file_path;
    std::uint32_t line_number = 0;
    DiffSide side = DiffSide::Left;
    std::optional<std::string> line_content;
    std::optional<std::string> diff_hunk;
    std::optional<CommitInfo> commit;
    std::optional<std::string> commit_hash;
    friend bool operator==(const DiffLineContext&, const DiffLineContext&) = default;
};

// An element of a page that the dev server renders.
struct DomElementAnchor {
    std::string page_url;
    std::string selector;
    std::string content_snapshot;
    std::string tag_name;
    std::optional<std::string> preceding_heading;
    std::optional<std::string> selected_text;
    std::optional<std::uint32_t> selection_start;
    std::optional<std::uint32_t> selection_end;
    friend bool operator==(const DomElementAnchor&, const DomElementAnchor&) = default;
};

struct CommentReply {
    std::string id;
    std::string author;
    TimePoint timestamp;
    std::string text;
    CommentOrigin origin = CommentOrigin::User;
    friend bool operator==(const CommentReply&, const CommentReply&) = default;
};

// One review thread. Its replies are keyed by reply id, so they list in the byte order of their
// ids whatever order they were added in.
struct CommentThread {
    std::string id;
    std::optional<std::string> artifact_id;
    std::string author;
    TimePoint timestamp;
    CommentState state = CommentState::Open;
    CommentType comment_type = CommentType::ArtifactDocument;
    std::string text;
    std::optional<MarkdownBlockAnchor> anchor;
    std::optional<std::string> original_text;
    std::optional<DiffLineContext> code_context;
    std::optional<DomElementAnchor> dom_anchor;
    std::optional<std::string> page_url;
    CommentOrigin origin = CommentOrigin::User;
    std::optional<std::string> processing_by;
    std::optional<std::string> processing_note;
    std::optional<std::string> nudged_to;
    std::optional<std::string> last_addressed_by;
    std::optional<TimePoint> cancelled_at;
    std::map<std::string, CommentReply> replies;
    friend bool operator==(const CommentThread&, const CommentThread&) = default;
};

// Text form: compact JSON, keys in declaration order, unset optional members left out, times in
// RFC 3339 with "Z". The database stores anchors in this form.
std::string to_json_text(const CommitInfo& commit);
std::string to_json_text(const MarkdownBlockAnchor& anchor);
std::string to_json_text(const DiffLineContext& context);
std::string to_json_text(const DomElementAnchor& anchor);
std::string to_json_text(const CommentReply& reply);
std::string to_json_text(const CommentThread& thread);

// Value form: the same members in a generic JSON value, whose objects sort their keys.
nlohmann::json to_json_value(const CommitInfo& commit);
nlohmann::json to_json_value(const MarkdownBlockAnchor& anchor);
nlohmann::json to_json_value(const DiffLineContext& context);
nlohmann::json to_json_value(const DomElementAnchor& anchor);
nlohmann::json to_json_value(const CommentReply& reply);
nlohmann::json to_json_value(const CommentThread& thread);

// Strict readers: keys compared byte for byte, unknown keys skipped, a key given twice, a value of
// the wrong type or range and a missing required key are errors; null leaves an optional member
// unset.
rec::R<MarkdownBlockType> read_markdown_block_type(const Value& value);
rec::R<DiffSide> read_diff_side(const Value& value);
rec::R<CommitInfo> read_commit_info(const Value& value);
rec::R<MarkdownBlockAnchor> read_markdown_block_anchor(const Value& value);
rec::R<DiffLineContext> read_diff_line_context(const Value& value);
rec::R<DomElementAnchor> read_dom_element_anchor(const Value& value);

// The same from JSON text holding one object (only white space may follow it); the error is the
// reader's message with its position.
Result<MarkdownBlockAnchor, std::string> parse_markdown_block_anchor(std::string_view json);
Result<DiffLineContext, std::string> parse_diff_line_context(std::string_view json);
Result<DomElementAnchor, std::string> parse_dom_element_anchor(std::string_view json);

// "comment-{milliseconds since 1970}-{text}" and "reply-{…}-{text}"; callers pass the author's
// name, unchanged.
std::string generate_comment_id(std::string_view text, const Clock& clock = system_clock());
std::string generate_reply_id(std::string_view text, const Clock& clock = system_clock());

// The id of the same form one millisecond later ("comment-41-ann" gives "comment-42-ann"), for an
// id that meets a taken one; none for an id of any other form.
std::optional<std::string> next_millisecond_id(std::string_view id);

}  // namespace tarvic
