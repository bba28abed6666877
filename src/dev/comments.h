// The review-comment routes: list, create, reply, resolve and delete, each on the comment store
// opened for the request, publishing every change it made.
#pragma once

#include "dev/http.h"

namespace tarvic::dev {

struct AppState;

Response list_comments(const AppState& state, const Request& request);
Response create_comment(const AppState& state, const Request& request);
Response reply_comment(const AppState& state, const Request& request);
Response resolve_comment(const AppState& state, const Request& request);
Response delete_comment(const AppState& state, const Request& request);

}  // namespace tarvic::dev
