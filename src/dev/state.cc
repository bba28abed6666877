// The handlers' error, the comment store per request, and the git user name.
#include "dev/state.h"

#include "base/json.h"
#include "base/utf8.h"
#include "commands/context.h"
#include "git/workflow/user_name.h"

namespace tarvic::dev {
namespace {

std::string trim(std::string_view text) {
    // The range from tab to CR also takes in line feed, vertical tab and form feed. Text of
    // nothing but these becomes empty.
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Only the bytes of A to Z change ('A' is 65, and 97 is 'a'), whatever the locale, so
    // multibyte UTF-8 stays intact.
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

Response json_response(int status, std::string body) {
    return Response{status, "application/json", std::move(body)};
}

Response text_response(int status, std::string text) {
    return Response{status, "text/plain; charset=utf-8", std::move(text)};
}

Response error_response(int status, std::string_view message) {
    json::ObjectWriter w;
    w.text("error", message);
    return json_response(status, w.finish());
}

AppError AppError::from_text(std::string text) {
    // The match is case-sensitive: "Comment not found" becomes a 404, while "Not found" stays a
    // 500.
    if (text.find("not found") != std::string::npos || text.find("NotFound") != std::string::npos) {
        return not_found(std::move(text));
    }
    return internal(std::move(text));
}

int AppError::status() const {
    switch (m_kind) {
        case Kind::BadRequest:
            return 400;
        case Kind::NotFound:
            return 404;
        case Kind::Internal:
            return 500;
    }
    // Reached only if m_kind holds none of the enumerators.
    return 500;
}

Result<db::DbCommentProvider, AppError> AppState::comment_provider() const {
    // Every failure here is a 500, even one whose text says "not found", because it doesn't go
    // through from_text.
    return TRY_MAP(commands::load_comment_provider(project_path),
                   [](const commands::CliError& e) { return AppError::internal(e.message()); });
}

std::string AppState::git_user() const {
    const std::optional<std::string> name = git::user_name::configured_user_name(code_root);
    if (!name || !utf8::is_valid(*name)) return "unknown";
    // Trimmed after the check above, so a blank name comes out empty and not as "unknown".
    return trim(*name);
}

}  // namespace tarvic::dev
