// A bare origin with two clones for the remote-workflow tests: "app", where the code under test
// runs on the artifact branch, and "other", which plays a second person pushing to the same
// origin.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "git/objects/loose_test_objects.h"
#include "git/test_repo.h"
#include "tests/support/git_http_server.h"

namespace tarvic::git::testing {

// A loopback port that nothing listens on: bound (so no one else takes it) but not listening.
class ClosedPort {
  public:
    ClosedPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int port() const { return m_port; }

  private:
    int m_fd = -1;
    int m_port = 0;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The pack entry of the object `id` in the repository folder `git_dir` (packed whole), rewritten
// by `damage` from its offset and size in the pack.
inline void damage_packed(Sandbox& sandbox, const std::filesystem::path& git_dir,
                          const std::string& id,
                          void (*damage)(std::string& pack, std::size_t at, std::size_t size)) {
    for (const auto& entry : std::filesystem::directory_iterator(git_dir / "objects" / "pack")) {
        if (entry.path().extension() != ".idx") continue;
        std::istringstream listed(
            sandbox.git_output(git_dir, "verify-pack -v " + shell_quote(entry.path().string())));
        std::string line;
        while (std::getline(listed, line)) {
            std::istringstream words(line);
            std::string named, type;
            std::size_t size = 0, packed = 0, offset = 0;
            if (!(words >> named >> type >> size >> packed >> offset) || named != id) continue;
            std::filesystem::path pack = entry.path();
            pack.replace_extension(".pack");
            std::string bytes = Sandbox::read_file(pack);
            damage(bytes, offset, packed);
            rewrite(pack, bytes);
            return;
        }
    }
    ADD_FAILURE() << "no pack holds " << id;
}

class OriginTest : public ::testing::Test {
  public:
    static constexpr const char* BRANCH = "artifact/TRV-abc123";

    // The repositories are made once per suite and copied for each test.
    static void SetUpTestSuite() {
        s_template = std::make_unique<Sandbox>();
        Sandbox& made = *s_template;
        const auto bare = made.make_bare("origin.git");
        const auto seed = made.make_repository("seed");
        made.commit_file(seed, "shared.txt", "one\ntwo\nthree\n", "shared");
        made.git(seed, "remote add origin " + shell_quote(bare.string()));
        made.git(seed, "push -q origin main");
        const auto made_app = made.clone(bare, "app");
        const auto made_other = made.clone(bare, "other");
        // libgit2 takes the committer of rebases from the configuration only (and reads the
        // home directory's once per process).
        for (const auto& dir : {made_app, made_other}) {
            made.git(dir, "config user.name Test");
            made.git(dir, "config user.email test@example.com");
        }
        made.git(made_app, std::string("checkout -q -b ") + BRANCH);
    }
    static void TearDownTestSuite() { s_template.reset(); }

    void SetUp() override {
        ASSERT_NE(s_template, nullptr);
        sandbox.copy_from(*s_template);
        origin = sandbox / "origin.git";
        app = sandbox / "app";
        other = sandbox / "other";
    }

    // The artifact branch published from "app" and taken up in "other".
    void publish_branch() {
        sandbox.commit_file(app, "feature.txt", "f1\n", "feature one");
        sandbox.git(app, std::string("push -q -u origin ") + BRANCH);
        sandbox.git(other, std::string("fetch -q origin"));
        sandbox.git(other, std::string("checkout -q -b ") + BRANCH + " origin/" + BRANCH);
    }

    // A commit of "other" on the artifact branch, pushed to origin.
    void push_from_other(const std::string& file, const std::string& content,
                         const std::string& message) {
        sandbox.commit_file(other, file, content, message);
        sandbox.git(other, std::string("push -q origin ") + BRANCH);
    }

    // A copy of origin served over smart HTTP behind Basic authentication (user "x-access-token",
    // password `token`), with "app"'s origin pointed at it; its folder is served_origin().
    std::unique_ptr<tarvic::testing::GitHttpServer> serve_origin(const std::string& token) {
        const auto served = sandbox / "served";
        std::filesystem::create_directories(served);
        sandbox.git(served, "clone -q --bare " + shell_quote(origin.string()) + " app.git");
        auto server = std::make_unique<tarvic::testing::GitHttpServer>(
            TARVIC_GIT_HTTP_SERVER, served, "x-access-token", token);
        EXPECT_TRUE(server->started());
        sandbox.git(app, "remote set-url origin " + server->url("app.git"));
        return server;
    }
    std::filesystem::path served_origin() { return sandbox / "served" / "app.git"; }

    // Every reference of origin with its id, one per line.
    std::string origin_refs() { return sandbox.git_output(origin, "show-ref"); }

    std::string rev(const std::filesystem::path& dir, const std::string& revision) {
        return sandbox.rev(dir, revision);
    }

    inline static std::unique_ptr<Sandbox> s_template;
    Sandbox sandbox;
    std::filesystem::path origin;
    std::filesystem::path app;
    std::filesystem::path other;
};

}  // namespace tarvic::git::testing
