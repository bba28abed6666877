// The HTTP side of the dev server: the route table, the cross-origin and Host rules, the event
// stream, and serving until stopped. The HTTP library stays in the transport module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarvic::dev {

struct AppState;

class HttpServer {
  public:
    // The state must outlive the server. Fails when the transport module cannot be loaded.
    static Result<std::unique_ptr<HttpServer>, std::string> create(const AppState& state);
    ~HttpServer();

    // Binds 127.0.0.1:port; the failure is the system's text.
    Result<void, std::string> bind(std::uint16_t port);
    // Serves until stop(): then takes no new connection, lets each request in flight finish
    // (closing connections whose next request has not arrived whole), ends the event streams and
    // returns once every connection has closed.
    Result<void, std::string> serve();
    // Safe from any thread, also before serve().
    void stop();

  private:
    struct Impl;
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The rules of the cross-origin layer and the Host check.
bool origin_allowed(std::string_view origin);
bool loopback_host(std::string_view host);

// What makes a request's head unusable, whatever it asks: no Host or more than one (the Host
// check needs exactly one). Empty when nothing does. The fields that frame its body were judged
// before the head was parsed (dev/request_head.h).
using HeaderList = std::vector<std::pair<std::string_view, std::string_view>>;
std::string_view head_fault(const HeaderList& headers);

}  // namespace tarvic::dev
