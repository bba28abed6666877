// The URL opener on xdg-open.
#include "platform/url_opener.h"

#include "platform/process.h"

namespace tarvic::platform {

// Accepts only the exact lowercase prefixes, then spawns xdg-open with the address as a single
// argument; success means the process was started, not that a page was shown.
Result<void, std::string> open_url(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        return err(std::string("not a web address"));
    }
    Command command;
    command.argv = {"xdg-open", std::string(url)};
    command.stdio = Stdio::Null;
    command.new_session = true;
    auto child = spawn(command);
    if (!child.ok()) return err(child.error().message());
    return Ok{};
}

}  // namespace tarvic::platform
