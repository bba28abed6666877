// The name a fetch's error gives an origin elsewhere: its URL without the user information; a
// fetch whose origin's references cannot be listed once the download is done, which ends before
// anything is moved in; and a fetch whose thread was asked to stop (the fetches themselves:
// local_origin_test.cc, and the end-to-end tests over smart HTTP, where the repository's own
// failures are made by a preloaded library).
#include "git/fetch/fetch.h"

#include <git2.h>
#include <git2/sys/transport.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "base/stop_request.h"
#include "git/fetch/local_transport.h"
#include "git/fetch/origin_fixture.h"
#include "git/handles.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;

TEST(FetchUrl, WithoutUserInformation) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:secret@example.com/a/b.git", "https://example.com/a/b.git"},
        {"http://x-access-token@127.0.0.1:8080/app.git", "http://127.0.0.1:8080/app.git"},
        {"https://a@b@example.com", "https://example.com"},
        {"https://example.com/p@q.git", "https://example.com/p@q.git"},
        {"https://example.com?u=a@b", "https://example.com?u=a@b"},
        {"/srv/origin.git", "/srv/origin.git"},
    };
    for (const auto& [url, named] : cases) {
        EXPECT_EQ(fetch::without_user_information(url), named) << url;
    }
}

constexpr const char* SCHEME = "forgetful";
constexpr const char* FORGETFUL = "forgetful://";
constexpr const char* FORGOTTEN = "the transport forgot the references";

// The local transport under "forgetful://{path}", whose listing of origin's references fails
// once the pack has been downloaded.
struct Forgetful {
    git_transport parent;
    git_transport* inner = nullptr;
    bool downloaded = false;
};

Forgetful& forgetful(git_transport* parent) { return *reinterpret_cast<Forgetful*>(parent); }
git_transport& inner(git_transport* parent) { return *forgetful(parent).inner; }

int make_forgetful(git_transport** out, git_remote* owner, void* /*payload*/) {
    auto made = std::make_unique<Forgetful>();
    if (const int code = make_local_transport(&made->inner, owner); code < 0) return code;
    made->parent = *made->inner;
    made->parent.connect = [](git_transport* t, const char* url, int direction,
                              const git_remote_connect_options* options) {
        const std::string path = std::string(url).substr(std::string(FORGETFUL).size());
        return inner(t).connect(&inner(t), path.c_str(), direction, options);
    };
    made->parent.set_connect_opts = [](git_transport* t, const git_remote_connect_options* o) {
        return inner(t).set_connect_opts(&inner(t), o);
    };
    made->parent.capabilities = [](unsigned int* found, git_transport* t) {
        return inner(t).capabilities(found, &inner(t));
    };
    made->parent.ls = [](const git_remote_head*** heads, size_t* count, git_transport* t) {
        if (forgetful(t).downloaded) {
            git_error_set_str(GIT_ERROR_NET, FORGOTTEN);
            return -1;
        }
        return inner(t).ls(heads, count, &inner(t));
    };
    made->parent.negotiate_fetch = [](git_transport* t, git_repository* repository,
                                      const git_remote_head* const* refs, size_t count) {
        return inner(t).negotiate_fetch(&inner(t), repository, refs, count);
    };
    made->parent.download_pack = [](git_transport* t, git_repository* repository,
                                    git_indexer_progress* stats) {
        forgetful(t).downloaded = true;
        return inner(t).download_pack(&inner(t), repository, stats);
    };
    made->parent.is_connected = [](git_transport* t) { return inner(t).is_connected(&inner(t)); };
    made->parent.cancel = [](git_transport* t) { inner(t).cancel(&inner(t)); };
    made->parent.close = [](git_transport* t) { return inner(t).close(&inner(t)); };
    made->parent.free = [](git_transport* t) {
        inner(t).free(&inner(t));
        delete &forgetful(t);
    };
    *out = &made.release()->parent;
    return 0;
}

class FetchStateTest : public testing::OriginTest {
  protected:
    // The references, the packs and any quarantine of "app", and what git's check finds there.
    std::string state() {
        std::string found = sandbox.git_output(app, "for-each-ref") + "\n" +
                            sandbox.git_output(app, "fsck --no-progress");
        for (const auto& entry : fs::recursive_directory_iterator(app / ".git" / "objects")) {
            if (entry.is_regular_file()) found += "\n" + entry.path().string();
        }
        return found;
    }
};

class ForgetfulOriginTest : public FetchStateTest {
  protected:
    void SetUp() override {
        FetchStateTest::SetUp();
        ensure_initialized();
        ASSERT_EQ(git_transport_register(SCHEME, make_forgetful, nullptr), 0);
    }
    void TearDown() override { git_transport_unregister(SCHEME); }
};

// libgit2 moves no reference without the listing; nor may what arrived be moved in without it.
TEST_F(ForgetfulOriginTest, ReferencesNotListedAfterTheDownloadEndTheFetch) {
    publish_branch();
    push_from_other("theirs.txt", "their line\n", "theirs");
    sandbox.git(app, "remote set-url origin " + std::string(FORGETFUL) + origin.string());
    const std::string before = state();
    const Repository repository = std::move(repo::open(app)).value();
    auto fetched = fetch::fetch_branch(repository, "origin", BRANCH, std::nullopt);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), GitRemoteError::network_error(FORGOTTEN));
    EXPECT_EQ(state(), before);
}

// A stop asked for on the fetching thread ends the download, from a local path and over smart
// HTTP, with nothing moved or kept.
TEST_F(FetchStateTest, AStopAskedForEndsTheFetch) {
    publish_branch();
    push_from_other("theirs.txt", "their line\n", "theirs");
    const auto server = serve_origin("secret");
    for (const std::string& url : {origin.string(), server->url("app.git")}) {
        SCOPED_TRACE(url);
        sandbox.git(app, "remote set-url origin " + url);
        const std::string before = state();
        const Repository repository = std::move(repo::open(app)).value();
        StopRequest stop;
        stop.request();
        const StopScope scope(stop);
        auto fetched = fetch::fetch_branch(repository, "origin", BRANCH, "secret");
        ASSERT_FALSE(fetched.ok());
        EXPECT_EQ(fetched.error(), GitRemoteError::network_error("the fetch was cancelled"));
        EXPECT_EQ(state(), before);
    }
    // Unasked, the same fetch goes on.
    const Repository repository = std::move(repo::open(app)).value();
    StopRequest stop;
    const StopScope scope(stop);
    EXPECT_TRUE(fetch::fetch_branch(repository, "origin", BRANCH, "secret").ok());
}

}  // namespace
}  // namespace tarvic::git
