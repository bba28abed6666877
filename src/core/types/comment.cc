// Review-comment records: enumeration texts, the two JSON forms and the id generators.
#include "core/types/comment.h"

#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace tarvic {

namespace {

// Turns comment records into JSON, enumerations into text and back, and builds and advances ids.
// One emit overload per record names its members; text_form runs it into a TextSink and value_form
// into a ValueSink, so both forms carry the same members. Nested records go back through the
// public to_json_text or to_json_value overload, which picks the matching sink again. Enum texts
// sit in tables indexed by enumerator value, so each table must keep the order of its enum in the
// header. The id functions share nothing with the JSON side except the namespace.
constexpr std::array<std::string_view, 3> COMMENT_STATE_NAMES = {"draft", "open", "resolved"};
constexpr std::array<std::string_view, 2> COMMENT_ORIGIN_NAMES = {"user", "agent"};
constexpr std::array<std::string_view, 6> COMMENT_TYPE_NAMES = {
    "artifact-line", "artifact-document", "code-line",
    "code-file",     "rendered-page",     "rendered-element"};
// Serves both directions: to_string indexes it and read_markdown_block_type searches it, so
// changing a text here also changes which stored anchors can be read.
constexpr std::array<std::string_view, 7> MARKDOWN_BLOCK_TYPE_NAMES = {
    "paragraph", "heading", "list-item", "code", "quote", "table-row", "horizontal-rule"};
constexpr std::array<std::string_view, 2> DIFF_SIDE_NAMES = {"left", "right"};

// Inverse of to_string: the position of the match is the enumerator value, so "resolved", at index
// 2, becomes CommentState::Resolved. The comparison is exact, so "Draft" finds nothing.
template <class E, std::size_t N>
std::optional<E> from_text(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The members of each record are listed once, in declaration order, and written by one of two
// sinks: TextSink for the compact declared-order text, ValueSink for the sorted generic value.
class TextSink {
  public:
    // Members appear in the output in the order these calls are made, which is how emit fixes the
    // key order of the text form.
    void text(std::string_view key, std::string_view value) { m_writer.text(key, value); }
    void number(std::string_view key, std::int64_t value) { m_writer.integer(key, value); }
    void unsigned_number(std::string_view key, std::uint64_t value) {
        m_writer.unsigned_integer(key, value);
    }
    void boolean(std::string_view key, bool value) { m_writer.boolean(key, value); }
    template <class Record>
    void record(std::string_view key, const Record& value) {
        // The nested text is already complete JSON, so it goes in raw; written as text it would
        // become a quoted string.
        m_writer.raw(key, to_json_text(value));
    }
    void replies(std::string_view key, const std::map<std::string, CommentReply>& replies) {
        json::ObjectWriter map;
        // The map iterates in key order, so replies come out sorted by id, not by time of
        // insertion.
        for (const auto& [id, reply] : replies) map.raw(id, to_json_text(reply));
        m_writer.raw(key, map.finish());
    }
    std::string finish() { return m_writer.finish(); }

  private:
    json::ObjectWriter m_writer;
};

// Offers the same calls as TextSink, so emit compiles against either. The order of calls has no
// effect here, because a default nlohmann object keeps its keys sorted.
class ValueSink {
  public:
    void text(std::string_view key, std::string_view value) { m_value[std::string(key)] = value; }
    void number(std::string_view key, std::int64_t value) { m_value[std::string(key)] = value; }
    void unsigned_number(std::string_view key, std::uint64_t value) {
        m_value[std::string(key)] = value;
    }
    void boolean(std::string_view key, bool value) { m_value[std::string(key)] = value; }
    template <class Record>
    void record(std::string_view key, const Record& value) {
        m_value[std::string(key)] = to_json_value(value);
    }
    void replies(std::string_view key, const std::map<std::string, CommentReply>& replies) {
        // A default-constructed json is null; starting from an object makes a thread without
        // replies give {} as the text form does.
        nlohmann::json map = nlohmann::json::object();
        for (const auto& [id, reply] : replies) map[id] = to_json_value(reply);
        m_value[std::string(key)] = std::move(map);
    }
    // Moves the value out, so a sink serves for one record and is finished once.
    nlohmann::json finish() { return std::move(m_value); }

  private:
    nlohmann::json m_value = nlohmann::json::object();
};

// An unset member leaves no key at all rather than a null. A member set to an empty string is
// still written.
template <class Sink>
void text_if(Sink& sink, std::string_view key, const std::optional<std::string>& value) {
    if (value) sink.text(key, *value);
}
template <class Sink, class Record>
void record_if(Sink& sink, std::string_view key, const std::optional<Record>& value) {
    if (value) sink.record(key, *value);
}
// The offset is fixed to Z, so equal instants give equal text whatever the local time zone.
template <class Sink>
void time(Sink& sink, std::string_view key, TimePoint value) {
    sink.text(key, rfc3339::format(value, rfc3339::Offset::Z));
}

// Only the hash is written unconditionally, matching read_commit_info, which requires that key and
// no other.
template <class Sink>
void emit(Sink& sink, const CommitInfo& commit) {
    sink.text("hash", commit.hash);
    text_if(sink, "shortHash", commit.short_hash);
    text_if(sink, "message", commit.message);
    text_if(sink, "author", commit.author);
    // The timestamp stays a plain signed number, unlike the thread and reply times, which are
    // written as RFC 3339 text. The condition tests presence, so a set 0 is written too.
    if (commit.timestamp) sink.number("timestamp", *commit.timestamp);
}

template <class Sink>
void emit(Sink& sink, const MarkdownBlockAnchor& anchor) {
    sink.text("blockType", to_string(anchor.block_type));
    sink.text("contentSnapshot", anchor.content_snapshot);
    text_if(sink, "precedingHeading", anchor.preceding_heading);
    sink.unsigned_number("blockIndexAtCreation", anchor.block_index_at_creation);
    // The 8-bit level widens to 64 bits in the call, so it is written as a number and not as a
    // character.
    if (anchor.heading_level) sink.unsigned_number("headingLevel", *anchor.heading_level);
    // This asks whether the optional is set, not whether the box is one: a set false is written as
    // false, and only an unset member is dropped.
    if (anchor.is_checkbox) sink.boolean("isCheckbox", *anchor.is_checkbox);
    if (anchor.checkbox_checked) sink.boolean("checkboxChecked", *anchor.checkbox_checked);
}

// The three unconditional keys are the ones read_diff_line_context demands, so text written here
// can be read back. The nested commit and commitHash are independent; either may appear without
// the other.
template <class Sink>
void emit(Sink& sink, const DiffLineContext& context) {
    sink.text("filePath", context.file_path);
    sink.unsigned_number("lineNumber", context.line_number);
    sink.text("side", to_string(context.side));
    text_if(sink, "lineContent", context.line_content);
    text_if(sink, "diffHunk", context.diff_hunk);
    record_if(sink, "commit", context.commit);
    text_if(sink, "commitHash", context.commit_hash);
}

template <class Sink>
void emit(Sink& sink, const DomElementAnchor& anchor) {
    sink.text("pageUrl", anchor.page_url);
    sink.text("selector", anchor.selector);
    sink.text("contentSnapshot", anchor.content_snapshot);
    sink.text("tagName", anchor.tag_name);
    text_if(sink, "precedingHeading", anchor.preceding_heading);
    text_if(sink, "selectedText", anchor.selected_text);
    // A selection that starts at offset 0 is kept, since only presence is tested.
    if (anchor.selection_start) sink.unsigned_number("selectionStart", *anchor.selection_start);
    if (anchor.selection_end) sink.unsigned_number("selectionEnd", *anchor.selection_end);
}

// The id is written inside the reply even though the thread also uses it as the map key.
template <class Sink>
void emit(Sink& sink, const CommentReply& reply) {
    sink.text("id", reply.id);
    sink.text("author", reply.author);
    time(sink, "timestamp", reply.timestamp);
    sink.text("text", reply.text);
    sink.text("origin", to_string(reply.origin));
}

// Eight keys are present in every thread: id, author, timestamp, state, commentType, text, origin
// and replies. The others depend on their optionals. A new member needs a line here at its
// declared position, and both JSON forms then pick it up.
template <class Sink>
void emit(Sink& sink, const CommentThread& thread) {
    sink.text("id", thread.id);
    text_if(sink, "artifactId", thread.artifact_id);
    sink.text("author", thread.author);
    time(sink, "timestamp", thread.timestamp);
    sink.text("state", to_string(thread.state));
    sink.text("commentType", to_string(thread.comment_type));
    sink.text("text", thread.text);
    record_if(sink, "anchor", thread.anchor);
    text_if(sink, "originalText", thread.original_text);
    record_if(sink, "codeContext", thread.code_context);
    record_if(sink, "domAnchor", thread.dom_anchor);
    text_if(sink, "pageUrl", thread.page_url);
    sink.text("origin", to_string(thread.origin));
    text_if(sink, "processingBy", thread.processing_by);
    text_if(sink, "processingNote", thread.processing_note);
    text_if(sink, "nudgedTo", thread.nudged_to);
    text_if(sink, "lastAddressedBy", thread.last_addressed_by);
    if (thread.cancelled_at) time(sink, "cancelledAt", *thread.cancelled_at);
    sink.replies("replies", thread.replies);
}

// The record type selects the emit overload at compile time, so a record without one fails to
// build.
template <class Record>
std::string text_form(const Record& record) {
    TextSink sink;
    emit(sink, record);
    return sink.finish();
}

template <class Record>
nlohmann::json value_form(const Record& record) {
    ValueSink sink;
    emit(sink, record);
    return sink.finish();
}

// floor rounds toward earlier times, so one nanosecond before 1970 gives -1 and not 0. The same
// text within the same millisecond gives the same id; next_millisecond_id serves to step past such
// a clash.
std::string generate_id(std::string_view prefix, std::string_view text, const Clock& clock) {
    auto millis = std::chrono::floor<std::chrono::milliseconds>(clock.now()).time_since_epoch();
    std::string id(prefix);
    id += std::to_string(static_cast<std::int64_t>(millis.count()));
    id += '-';
    id += text;
    return id;
}

}  // namespace

// The value must be a declared enumerator, because it indexes the table without a bounds check.
// The returned view refers to a string literal, so it stays valid for the whole run.
std::string_view to_string(CommentState state) {
    return COMMENT_STATE_NAMES[static_cast<std::size_t>(state)];
}
std::string_view to_string(CommentOrigin origin) {
    return COMMENT_ORIGIN_NAMES[static_cast<std::size_t>(origin)];
}
std::string_view to_string(CommentType type) {
    return COMMENT_TYPE_NAMES[static_cast<std::size_t>(type)];
}
std::string_view to_string(MarkdownBlockType type) {
    return MARKDOWN_BLOCK_TYPE_NAMES[static_cast<std::size_t>(type)];
}
std::string_view to_string(DiffSide side) {
    return DIFF_SIDE_NAMES[static_cast<std::size_t>(side)];
}

// The enum type is named explicitly because it appears only in the return type of from_text and
// can't be deduced.
std::optional<CommentState> parse_comment_state(std::string_view text) {
    return from_text<CommentState>(COMMENT_STATE_NAMES, text);
}
std::optional<CommentOrigin> parse_comment_origin(std::string_view text) {
    return from_text<CommentOrigin>(COMMENT_ORIGIN_NAMES, text);
}
std::optional<CommentType> parse_comment_type(std::string_view text) {
    return from_text<CommentType>(COMMENT_TYPE_NAMES, text);
}

// Unlike the parse functions, a failed match is an error that lists the accepted texts, not an
// empty optional.
rec::R<MarkdownBlockType> read_markdown_block_type(const Value& value) {
    return rec::read_enum<MarkdownBlockType>(value, MARKDOWN_BLOCK_TYPE_NAMES);
}
rec::R<DiffSide> read_diff_side(const Value& value) {
    return rec::read_enum<DiffSide>(value, DIFF_SIDE_NAMES);
}

std::string to_json_text(const CommitInfo& commit) { return text_form(commit); }
std::string to_json_text(const MarkdownBlockAnchor& anchor) { return text_form(anchor); }
std::string to_json_text(const DiffLineContext& context) { return text_form(context); }
std::string to_json_text(const DomElementAnchor& anchor) { return text_form(anchor); }
std::string to_json_text(const CommentReply& reply) { return text_form(reply); }
std::string to_json_text(const CommentThread& thread) { return text_form(thread); }

nlohmann::json to_json_value(const CommitInfo& commit) { return value_form(commit); }
nlohmann::json to_json_value(const MarkdownBlockAnchor& anchor) { return value_form(anchor); }
nlohmann::json to_json_value(const DiffLineContext& context) { return value_form(context); }
nlohmann::json to_json_value(const DomElementAnchor& anchor) { return value_form(anchor); }
nlohmann::json to_json_value(const CommentReply& reply) { return value_form(reply); }
nlohmann::json to_json_value(const CommentThread& thread) { return value_form(thread); }

// The prefix carries its own hyphen. next_millisecond_id recognises these same two prefixes, so a
// new kind of id has to be added there as well.
std::string generate_comment_id(std::string_view text, const Clock& clock) {
    return generate_id("comment-", text, clock);
}
std::string generate_reply_id(std::string_view text, const Clock& clock) {
    return generate_id("reply-", text, clock);
}

std::optional<std::string> next_millisecond_id(std::string_view id) {
    std::string_view prefix;
    for (std::string_view known : {std::string_view("comment-"), std::string_view("reply-")}) {
        // No id can start with both prefixes, so the loop needs no early exit.
        if (id.starts_with(known)) prefix = known;
    }
    if (prefix.empty()) return std::nullopt;
    const char* first = id.data() + prefix.size();
    const char* last = id.data() + id.size();
    std::int64_t millis = 0;
    // from_chars accepts a minus sign and stops at the first character that isn't a digit:
    // "reply--1-x" gives -1 with end at "-x". Without digits, or beyond 64 bits, it reports an
    // error.
    auto [end, error] = std::from_chars(first, last, millis);
    // end is compared with last before it is dereferenced, which keeps "comment-5" from reading
    // past the id. The largest 64-bit value is refused because adding 1 to it would overflow.
    if (error != std::errc() || end == last || *end != '-' ||
        millis == std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    std::string next(prefix);
    next += std::to_string(millis + 1);
    // Copies everything from the separator on, so hyphens within the text survive: "comment-9-a-b"
    // becomes "comment-10-a-b". The number is rewritten, so leading zeros are lost.
    next.append(end, last);
    return next;
}

}  // namespace tarvic
