// Comment routes over the comment store.
#include "dev/comments.h"

#include "base/json.h"
#include "dev/body.h"
#include "dev/state.h"
#include "git/workflow/context.h"

namespace tarvic::dev {
namespace {

// The order is part of the request format: record_value pairs a body sent as a sequence with these
// names by position, so moving or inserting a name changes what such a body means. The names must
// also match those read_create_body asks for.
constexpr std::string_view CREATE_FIELDS[] = {"pageUrl", "artifactId",  "body",
                                              "author",  "commentType", "anchor"};
constexpr std::string_view REPLY_FIELDS[] = {"body", "author"};

struct CreateBody {
    std::optional<std::string> page_url, artifact_id;
    std::string body;
    std::optional<std::string> author, comment_type;
    std::optional<DomElementAnchor> anchor;
};

struct ReplyBody {
    std::string body;
    std::optional<std::string> author;
};

// Turns either body form into a map first, then reads field by field. The first field that does
// not fit ends the reading with its error, so the order of the reads decides which fault the
// client is told about.
rec::R<CreateBody> read_create_body(const Value& body) {
    const Value value = TRY(record_value(body, "CreateCommentBody", CREATE_FIELDS));
    rec::MapReader map = TRY(rec::MapReader::open(value, "struct CreateCommentBody"));
    CreateBody out;
    out.page_url = TRY(map.optional("pageUrl", rec::read_string));
    out.artifact_id = TRY(map.optional("artifactId", rec::read_string));
    out.body = TRY(map.required("body", rec::read_string));
    out.author = TRY(map.optional("author", rec::read_string));
    out.comment_type = TRY(map.optional("commentType", rec::read_string));
    out.anchor = TRY(map.optional("anchor", read_dom_element_anchor));
    return out;
}

rec::R<ReplyBody> read_reply_body(const Value& body) {
    const Value value = TRY(record_value(body, "ReplyBody", REPLY_FIELDS));
    rec::MapReader map = TRY(rec::MapReader::open(value, "struct ReplyBody"));
    ReplyBody out;
    out.body = TRY(map.required("body", rec::read_string));
    out.author = TRY(map.optional("author", rec::read_string));
    return out;
}

std::string threads_json(const std::vector<CommentThread>& threads) {
    std::string out = "[";
    for (const CommentThread& thread : threads) {
        // The opening bracket is already in place, so a length above 1 means a thread has been
        // written and a comma is due. No threads gives "[]".
        if (out.size() > 1) out.push_back(',');
        out.append(to_json_text(thread));
    }
    out.push_back(']');
    return out;
}

Response ok_answer() { return json_response(200, R"({"ok":true})"); }

// A failed lookup becomes nullopt rather than an error, since the artifact only accompanies the
// published event: the change itself is still made and announced without it.
std::optional<std::string> artifact_of(db::DbCommentProvider& store, const std::string& id) {
    auto found = store.artifact_id_for_comment(id);
    if (!found.ok()) return std::nullopt;
    return std::move(found).value();
}

}  // namespace

// The page URL wins when both keys are given. Presence of the key is what counts, so "page_url="
// with an empty value still selects the page listing. The store is opened before the keys are
// looked at, so a store failure is answered ahead of the 400 for missing keys.
Response list_comments(const AppState& state, const Request& request) {
    auto fields = query_fields(request, {"page_url", "artifact_id"});
    if (!fields.ok()) return std::move(fields).error();
    auto store = state.comment_provider();
    if (!store.ok()) return store.error().response();
    // Placeholder error, as the result needs some value to start with; each branch below either
    // assigns it or returns.
    CommentResult<std::vector<CommentThread>> threads = err(std::string());
    if (auto page = fields->find("page_url"); page != fields->end()) {
        threads = store->list_comments_by_page_url(page->second);
    } else if (auto artifact = fields->find("artifact_id"); artifact != fields->end()) {
        threads = store->list_comments(std::string_view(artifact->second));
    } else {
        return error_response(400,
                              "Either `page_url` or `artifact_id` query parameter is required");
    }
    if (!threads.ok()) return AppError::from_text(std::move(threads).error()).response();
    return json_response(200, threads_json(*threads));
}

// Reads and checks the whole request before building the thread, so a refused request stores and
// publishes nothing. What the client left out is filled in on the way: author, comment type, page
// URL and artifact id.
Response create_comment(const AppState& state, const Request& request) {
    auto value = json_body(request);
    if (!value.ok()) return std::move(value).error();
    auto body = read_create_body(*value);
    if (!body.ok()) return unprocessable(body.error());
    auto store = state.comment_provider();
    if (!store.ok()) return store.error().response();

    const std::string author = body->author ? *body->author : state.git_user();
    // An omitted type counts as "rendered-page" and so falls under the page URL rule below: a body
    // of just {"body": "x"} is answered with 400.
    const std::string type_text = body->comment_type.value_or("rendered-page");
    const std::optional<CommentType> type = parse_comment_type(type_text);
    if (!type) return error_response(400, "Unknown comment type: " + type_text);
    std::optional<std::string> page_url = body->page_url;
    // The anchor's page URL only fills a gap; one given at the top level of the body is kept even
    // if the anchor names another. This has to come before the check below, so that an anchor
    // alone can satisfy it.
    if (!page_url && body->anchor) page_url = body->anchor->page_url;
    if (!page_url &&
        (*type == CommentType::RenderedPage || *type == CommentType::RenderedElement)) {
        return error_response(
            400, "page_url is required for rendered-page and rendered-element comment types");
    }
    std::string artifact_id;
    // The first source that yields an id wins: the request, then the one resolved from the working
    // directory, then the page URL. A failed resolution is not an error here. The id stays empty
    // only for types that need no page URL, because the others have one by now.
    if (body->artifact_id) {
        artifact_id = *body->artifact_id;
    } else if (auto inferred =
                   git::context::resolve_artifact_id(std::nullopt, state.cwd, state.code_root);
               inferred.ok()) {
        artifact_id = std::move(inferred).value();
    } else if (page_url) {
        artifact_id = *page_url;
    }

    CommentThread thread;
    thread.id = generate_comment_id(author);
    thread.artifact_id = artifact_id;
    thread.author = author;
    thread.timestamp = system_clock().now();
    thread.state = CommentState::Open;
    thread.comment_type = *type;
    thread.text = body->body;
    thread.dom_anchor = body->anchor;
    thread.page_url = page_url;
    thread.origin = CommentOrigin::User;
    // The store moves an id taken in the same millisecond to the next free one.
    auto stored = store->add_comment(thread);
    if (!stored.ok()) return AppError::from_text(std::move(stored).error()).response();
    // The id the store returns replaces the generated one before the event and the answer are
    // built, so both name the thread as it was stored.
    thread.id = std::move(stored).value();
    state.publisher->publish(store->project_id(), "comment", "created", thread.id, artifact_id);
    return json_response(201, to_json_text(thread));
}

// Adds the reply to the thread named by the path id. As in create_comment, the id returned by the
// store replaces the generated one before the reply is sent back.
Response reply_comment(const AppState& state, const Request& request) {
    auto value = json_body(request);
    if (!value.ok()) return std::move(value).error();
    auto body = read_reply_body(*value);
    if (!body.ok()) return unprocessable(body.error());
    auto store = state.comment_provider();
    if (!store.ok()) return store.error().response();

    CommentReply reply;
    reply.author = body->author ? *body->author : state.git_user();
    reply.id = generate_reply_id(reply.author);
    reply.timestamp = system_clock().now();
    reply.text = body->body;
    reply.origin = CommentOrigin::User;
    auto stored = store->add_reply(request.path_id, reply);
    if (!stored.ok()) return AppError::from_text(std::move(stored).error()).response();
    reply.id = std::move(stored).value();
    // The event carries the id of the thread, not of the new reply, which only the response holds.
    // It goes out after the store has accepted the reply, so a failed add announces nothing.
    state.publisher->publish(store->project_id(), "reply", "created", request.path_id,
                             artifact_of(*store, request.path_id));
    return json_response(201, to_json_text(reply));
}

Response resolve_comment(const AppState& state, const Request& request) {
    auto store = state.comment_provider();
    if (!store.ok()) return store.error().response();
    // Looked up before the change and kept for the event. A lookup that finds nothing does not
    // stop the request; whether the comment can be resolved is left to set_comment_state.
    const std::optional<std::string> artifact = artifact_of(*store, request.path_id);
    auto changed = store->set_comment_state(request.path_id, CommentState::Resolved);
    if (!changed.ok()) return AppError::from_text(std::move(changed).error()).response();
    state.publisher->publish(store->project_id(), "comment", "resolved", request.path_id, artifact);
    return ok_answer();
}

Response delete_comment(const AppState& state, const Request& request) {
    auto store = state.comment_provider();
    if (!store.ok()) return store.error().response();
    // The lookup goes by comment id, so it has to run before the deletion: afterwards there may be
    // no comment left to find the artifact through, and the event would go out without it.
    const std::optional<std::string> artifact = artifact_of(*store, request.path_id);
    auto removed = store->delete_comment(request.path_id);
    if (!removed.ok()) return AppError::from_text(std::move(removed).error()).response();
    state.publisher->publish(store->project_id(), "comment", "deleted", request.path_id, artifact);
    return ok_answer();
}

}  // namespace tarvic::dev
