// The dev server's shared state, fixed at start-up, and the error of its handlers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/comment_provider.h"
#include "dev/file_events.h"
#include "dev/http.h"
#include "dev/image_check.h"
#include "dev/image_resolver.h"
#include "dev/path_locks.h"
#include "dev/publisher.h"
#include "dev/status_cache.h"

namespace tarvic::dev {

// A handler's failure: its status (400, 404 or 500) and message, answered as {"error": message}.
class AppError {
  public:
    enum class Kind { BadRequest, NotFound, Internal };

    static AppError bad_request(std::string message) {
        return {Kind::BadRequest, std::move(message)};
    }
    static AppError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
    static AppError internal(std::string message) { return {Kind::Internal, std::move(message)}; }
    // A text error of another layer: NotFound when it holds "not found" or "NotFound", else
    // Internal; the text is kept.
    static AppError from_text(std::string text);

    Kind kind() const { return m_kind; }
    const std::string& message() const { return m_message; }
    int status() const;
    Response response() const { return error_response(status(), m_message); }

  private:
    AppError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    std::string m_message;
};

struct AppState {
    std::filesystem::path code_root;
    std::filesystem::path project_dir;
    std::string project_name;
    // As configured: no joining, no normalising.
    std::vector<std::string> doc_roots;
    std::filesystem::path cwd;
    std::string base_branch;
    std::optional<std::filesystem::path> project_path;
    ImageResolver image_resolver;
    ImageLimits image_limits;
    std::shared_ptr<FileEventChannel> file_events = std::make_shared<FileEventChannel>();
    // Writes to one file inside the server take turns.
    std::shared_ptr<PathLocks> write_locks = std::make_shared<PathLocks>();
    // The comment routes' change notifications.
    std::shared_ptr<Publisher> publisher = std::make_shared<Publisher>();
    // The status answer between requests.
    std::shared_ptr<StatusCache> status_cache = std::make_shared<StatusCache>();

    // The comment store for one request, opened as the command line opens it.
    Result<db::DbCommentProvider, AppError> comment_provider() const;
    // The git user name of the code root (`git config user.name` read in this process), trimmed;
    // empty when none is set, "unknown" when no configuration can be read or the name is not
    // UTF-8. Read anew on every call.
    std::string git_user() const;
};

}  // namespace tarvic::dev
