// A fake GitHub on 127.0.0.1 for tests: each route (method and request target) answers its
// replies in turn, the last one repeating, "{base}" in a body or header standing for the fake's
// own address; every other request gets 404 {"message":"Not Found"}. Every request is recorded.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvic::testing {

class FakeGitHub {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    struct Seen {
        std::string method;
        // Path and query as sent.
        std::string target;
        std::string authorization;
        std::string accept;
        std::string content_type;
        std::string body;
    };

    // Listens at once; started() tells whether it could.
    FakeGitHub();
    ~FakeGitHub();
    FakeGitHub(const FakeGitHub&) = delete;
    FakeGitHub& operator=(const FakeGitHub&) = delete;

    bool started() const;
    // "http://127.0.0.1:{port}".
    std::string base() const;

    void on(std::string method, std::string target, std::vector<Reply> replies);
    std::vector<Seen> requests() const;

    // Stops serving; the destructor does it too.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A loopback address on which nothing listens (a port bound, then released).
std::string closed_loopback_base();

}  // namespace tarvic::testing
