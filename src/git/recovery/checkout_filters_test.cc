// A marked checkout leaves libgit2's filters out only where none can apply: for each setting or
// attributes file that asks for line-ending conversion or `ident` (the repository's, the user's,
// the index's, one the checkout writes, one left untracked in a folder it writes into) the files
// it writes are the bytes `git checkout` writes in a copy of the same repository.
#include "git/recovery/checkout_filters.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "git/recovery/checkout_mark.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

constexpr const char* CRLF_TEXT = "*.txt text eol=crlf\n";
const char* const FILES[] = {"top.txt", "dir/inner.txt", "dir/deeper/leaf.txt"};

// A repository on main whose branch "next" changes every file of FILES (and whatever `next`
// adds), after `before` was done on main.
fs::path two_commits(Sandbox& sandbox, const std::function<void(const fs::path&)>& before,
                     const std::function<void(const fs::path&)>& next) {
    const fs::path app = sandbox.make_empty_repository("app");
    for (const char* file : FILES) Sandbox::write_file(app / file, "one\n$Id$\n");
    before(app);
    sandbox.git(app, "add -A");
    sandbox.git(app, "commit -q -m A");
    sandbox.git(app, "checkout -q -b next");
    for (const char* file : FILES) Sandbox::write_file(app / file, "one\ntwo\n$Id$\n");
    next(app);
    sandbox.git(app, "add -A");
    sandbox.git(app, "commit -q -m B");
    sandbox.git(app, "checkout -q main");
    return app;
}

// main's working tree taken to next by a marked checkout, as sync fast-forwards it.
void marked_checkout(Sandbox& sandbox, const fs::path& app) {
    const Repository repository = *repo::open(app);
    const ObjectId from = *ObjectId::from_hex(sandbox.git_output(app, "rev-parse main"));
    const ObjectId to = *ObjectId::from_hex(sandbox.git_output(app, "rev-parse next"));
    auto underway = checkout_mark::MarkedCheckout::begin(repository, {{"sync", "DEMO-a"},
                                                                      checkout_mark::Kind::Advance,
                                                                      from,
                                                                      to,
                                                                      "refs/heads/main",
                                                                      "refs/heads/main",
                                                                      {}});
    ASSERT_TRUE(underway.ok()) << underway.error().text();
    git_object* raw = nullptr;
    ASSERT_EQ(git_revparse_single(&raw, repository.get(), "next^{commit}"), 0);
    const ObjectPtr commit(raw);
    ASSERT_EQ(underway->check_out(commit.get(), GIT_CHECKOUT_SAFE), 0);
    ASSERT_TRUE(underway->done().ok());
}

TEST(CheckoutFilters, WhatAsksForAFilterGetsItAsGitGivesIt) {
    const auto none = [](const fs::path&) {};
    const auto write = [](std::string file, std::string text) {
        return [=](const fs::path& app) { Sandbox::write_file(app / file, text); };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> before;
        std::function<void(const fs::path&)> next;
        // Done to each copy after the commits: a setting, or a file nothing tracks.
        std::function<void(Sandbox&, const fs::path&)> then;
    };
    const auto config = [](std::string setting) {
        return
            [=](Sandbox& sandbox, const fs::path& app) { sandbox.git(app, "config " + setting); };
    };
    const auto untracked = [](std::string file, std::string text) {
        return [=](Sandbox&, const fs::path& app) { Sandbox::write_file(app / file, text); };
    };
    const auto nothing = [](Sandbox&, const fs::path&) {};
    const Case cases[] = {
        {"nothing asks", none, none, nothing},
        {"core.autocrlf", none, none, config("core.autocrlf true")},
        {"the repository's attributes", none, none, untracked(".git/info/attributes", CRLF_TEXT)},
        {"ident in the repository's attributes", none, none,
         untracked(".git/info/attributes", "*.txt ident\n")},
        {"one the index lists", write("dir/.gitattributes", CRLF_TEXT), none, nothing},
        {"one the checkout writes", none, write("dir/deeper/.gitattributes", CRLF_TEXT), nothing},
        {"one left untracked in a folder written into", none, none,
         untracked("dir/.gitattributes", CRLF_TEXT)},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Sandbox sandbox;
        const fs::path ours = two_commits(sandbox, each.before, each.next);
        const fs::path theirs = sandbox.clone(ours, "theirs");
        sandbox.git(theirs, "checkout -q main");
        for (const fs::path& app : {ours, theirs}) each.then(sandbox, app);
        sandbox.git(theirs, "checkout -q next");
        marked_checkout(sandbox, ours);
        for (const char* file : FILES) {
            EXPECT_EQ(Sandbox::read_file(ours / file), Sandbox::read_file(theirs / file)) << file;
        }
    }
}

TEST(CheckoutFilters, TheUsersAttributesFileAsks) {
    Sandbox sandbox;
    const fs::path app = sandbox.make_empty_repository("app");
    const Repository repository = *repo::open(app);
    EXPECT_FALSE(checkout_filters::asked_for(repository.get()));
    const char* saved = ::getenv("XDG_CONFIG_HOME");
    const std::string kept = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (sandbox / "config").c_str(), 1);
    Sandbox::write_file(sandbox / "config" / "git" / "attributes", CRLF_TEXT);
    EXPECT_TRUE(checkout_filters::asked_for(repository.get()));
    saved != nullptr ? ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tarvic::git
