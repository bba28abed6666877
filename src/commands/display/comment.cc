// The threaded comment list and the comment commands' confirmations.
#include "commands/display/comment.h"

#include <nlohmann/json.hpp>

#include "commands/display/common.h"
#include "commands/style.h"

namespace tarvic::commands::display::comment {
namespace {

using style::Color;

// A text of up to this many bytes is shown whole. The kept part plus the three dots of a cut text
// adds up to the same number, 117 + 3 = 120, so change both together.
constexpr std::size_t PREVIEW_LIMIT = 120;
constexpr std::size_t PREVIEW_KEEP = 117;

std::string check_mark() { return style::bold_colored("\u2713", Color::Green); }

// Builds a header line, the preview, a reply count if there are replies, and a blank line that
// sets the block off from the next. The replies themselves are not printed.
std::string thread_block(const CommentThread& thread) {
    // The database keeps a thread without artifact as the empty id.
    std::string artifact = thread.artifact_id.value_or("");
    // A missing id and an empty one thus read the same.
    if (artifact.empty()) artifact = "unknown";
    std::string status;
    // Other states add nothing. The mark brings its own leading blank, so the header has no stray
    // one without it.
    if (thread.state == CommentState::Resolved) {
        status = style::colored(" \u2713 resolved", Color::Green);
    }
    std::string block = "  " + style::bold(thread.id) + " " +
                        style::dimmed(to_string(thread.comment_type)) + " by " +
                        style::colored(thread.author, Color::Cyan) + " on " +
                        style::colored(artifact, Color::Yellow) + status + "\n";
    block += "    " + preview(thread.text) + "\n";
    if (!thread.replies.empty()) {
        const std::size_t count = thread.replies.size();
        // The word is put together from its stem: "1 reply", "2 replies".
        block += "    " + style::dimmed("\u21b3") + " " + std::to_string(count) + " repl" +
                 (count == 1 ? "y" : "ies") + "\n";
    }
    return block + "\n";
}

// Takes the object by value and adds the key to that copy; a "status" already in it would be
// overwritten. The callers' braced lists become JSON objects because each element is a pair that
// starts with a string.
nlohmann::json status_object(nlohmann::json object) {
    object["status"] = "ok";
    return object;
}

}  // namespace

std::string preview(std::string_view text) {
    if (text.size() <= PREVIEW_LIMIT) return std::string(text);
    // Reading text[end] stays in range, as the text is longer than 120 bytes here. With a two-byte
    // character at bytes 116 and 117, the loop steps back to 116 and the result is 119 bytes long.
    std::size_t end = PREVIEW_KEEP;
    // Step back over continuation bytes so that no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

std::string render_list(const std::vector<CommentThread>& threads, OutputFormat format) {
    if (format == OutputFormat::Json) {
        // Created as an array so that no threads give [] and not null.
        nlohmann::json comments = nlohmann::json::array();
        for (const CommentThread& thread : threads) comments.push_back(to_json_value(thread));
        return json_text({{"comments", std::move(comments)}, {"count", threads.size()}});
    }
    // Raw has no form of its own here or in the confirmations below: whatever is not JSON gets the
    // text for people.
    if (threads.empty()) return style::dimmed("No comments found.") + "\n";
    std::string text = style::colored("\u25cf", Color::Green) + " " +
                       std::to_string(threads.size()) + " comment(s)\n\n";
    for (const CommentThread& thread : threads) text += thread_block(thread);
    return text;
}

// Only builds the message and checks nothing, as do the three functions after it, so call them
// once the action has succeeded.
std::string render_added(std::string_view artifact_id, std::string_view comment_id,
                         OutputFormat format) {
    if (format == OutputFormat::Json) {
        return json_text(status_object({{"artifact_id", artifact_id}, {"comment_id", comment_id}}));
    }
    return check_mark() + " Comment added to " + style::bold(artifact_id) + " (" +
           style::dimmed(comment_id) + ")\n";
}

std::string render_replied(std::string_view comment_id, std::string_view reply_id,
                           OutputFormat format) {
    if (format == OutputFormat::Json) {
        return json_text(status_object({{"comment_id", comment_id}, {"reply_id", reply_id}}));
    }
    return check_mark() + " Reply added to " + style::bold(comment_id) + " (" +
           style::dimmed(reply_id) + ")\n";
}

std::string render_deleted(std::string_view comment_id, OutputFormat format) {
    if (format == OutputFormat::Json) {
        // The flag is a constant, not a result passed in; the same goes for "resolved" below.
        return json_text(status_object({{"comment_id", comment_id}, {"deleted", true}}));
    }
    return check_mark() + " Comment " + style::bold(comment_id) + " deleted\n";
}

std::string render_resolved(std::string_view comment_id, OutputFormat format) {
    if (format == OutputFormat::Json) {
        return json_text(status_object({{"comment_id", comment_id}, {"resolved", true}}));
    }
    return check_mark() + " Comment " + style::bold(comment_id) + " marked as resolved\n";
}

}  // namespace tarvic::commands::display::comment
