// Showing a web address to the person: the desktop's URL opener (xdg-open), started with an
// argument vector and left to run on its own.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::platform {

// Starts the opener on an http or https address; any other address is refused unopened, so that
// a text from outside never starts a handler of another scheme. Does not wait for the opener.
Result<void, std::string> open_url(std::string_view url);

}  // namespace tarvic::platform
