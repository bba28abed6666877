// Publishing one change through the daemon client.
#include "daemon/events.h"

#include <unistd.h>

#include <string_view>

#include "daemon/client.h"
#include "daemon/event_broker.h"
#include "platform/io.h"

namespace tarvic::daemon::events {

namespace {

// One write(2) per line, so that lines of concurrent publications never interleave.
void write_stderr_line(const std::string& line) { (void)platform::write_all(STDERR_FILENO, line); }

}  // namespace

// Returns nothing, so a caller cannot tell a failed publication from a delivered one; the line on
// standard error is the only trace.
void publish_change(std::string project_id, std::string entity_type, std::string action,
                    std::string entity_id, std::optional<std::string> artifact_id) {
    ChangeNotification change{std::move(project_id), std::move(entity_type), std::move(action),
                              std::move(entity_id),  std::move(artifact_id), {}};
    // Made before the change is moved into the request, because the failure line after that still
    // needs it. For a created comment c1 the tag is comment:created:c1.
    const std::string tag = change_tag(change);
    auto client = DaemonClient::connect();
    if (!client.ok()) {
        // Tag, error and newline are joined into one string first, so that the whole line goes out
        // in a single call.
        write_stderr_line("[evt cli] publish CONNECT-FAIL tag=" + tag +
                          " err=" + client.error().message() + "\n");
        return;
    }
    if (auto published = client->publish_change(std::move(change)); !published.ok()) {
        write_stderr_line("[evt cli] publish FAIL tag=" + tag +
                          " err=" + published.error().message() + "\n");
    }
}

}  // namespace tarvic::daemon::events
