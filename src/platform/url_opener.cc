// The URL opener on xdg-open.
#include "platform/url_opener.h"

#include "platform/process.h"

namespace tarvic::platform {

Result<void, std::string> open_url(std::string_view url) {
    Command command;
    command.argv = {"xdg-open", std::string(url)};
    command.stdio = Stdio::Null;
    auto child = spawn(command);
    if (!child.ok()) return err(child.error().message());
    auto status = child->wait();
    if (!status.ok()) return err(status.error().message());
    if (status->kind == ExitStatus::Kind::Signaled) {
        return err("xdg-open was ended by signal " + std::to_string(status->code));
    }
    if (status->code != 0)
        return err("xdg-open exited with status " + std::to_string(status->code));
    return Ok{};
}

}  // namespace tarvic::platform
