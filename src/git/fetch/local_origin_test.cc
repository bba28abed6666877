// Fetching from and pushing to an origin on a local path: which URLs are local and the folder
// they name; the references listed as libgit2's own local transport lists them; a fetch that takes
// only what is new; a damaged loose object of the origin, which ends the fetch or the push with
// its error instead of reaching libgit2's loose reader; and a packed object damaged, or one the
// origin's new tree names that it does not hold or names wrongly, which ends the fetch with no
// reference moved and nothing kept.
#include "git/fetch/local_origin.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "git/fetch/fetch.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_test_objects.h"
#include "git/objects/pack_test_entries.h"
#include "git/objects/sha1.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "git/workflow/push.h"
#include "tests/support/git_http_server.h"
#include "tests/support/peak_memory.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::damage_packed;
using testing::rewrite;
using testing::Sandbox;
using testing::shell_quote;

TEST(LocalOrigin, FolderOfUrl) {
    const std::tuple<std::string, std::optional<std::string>> cases[] = {
        {"/srv/git/app.git", "/srv/git/app.git"},
        {"../app.git", "../app.git"},
        {"file:///srv/git/app.git", "/srv/git/app.git"},
        {"file://localhost/srv/git/app.git", "/srv/git/app.git"},
        {"file:///srv/my%20app.git", "/srv/my app.git"},
        {"file:///srv/%zz%4", "/srv/%zz%4"},
        {"file://server/srv/app.git", "file://server/srv/app.git"},
        {"file://localhost", "file://localhost"},
        {"file:///", std::nullopt},
        {"file:////srv/app.git", std::nullopt},
    };
    for (const auto& [url, folder] : cases) EXPECT_EQ(local_origin::folder_of(url), folder) << url;
}

TEST(LocalOrigin, IsLocal) {
    Sandbox sandbox;
    const fs::path bare = sandbox.make_bare("app.git");
    const std::tuple<std::string, bool> cases[] = {
        {bare.string(), true},
        {"file://" + bare.string(), true},
        {"FILE:///nowhere", true},
        {(sandbox / "missing.git").string(), false},
        {"https://github.com/owner/app.git", false},
        {"ssh://git@github.com/owner/app.git", false},
        {"git@github.com:owner/app.git", false},
    };
    for (const auto& [url, local] : cases) EXPECT_EQ(local_origin::is_local(url), local) << url;
}

// An origin with a branch, tags of every kind and HEAD, "app" cloned from it holding main alone,
// and "other", which pushes the work "app" has yet to fetch.
class LocalFetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        origin = sandbox.make_bare("origin.git");
        other = sandbox.make_repository("other");
        sandbox.git(other, "remote add origin " + shell_quote(origin.string()));
        sandbox.git(other, "push -q origin main");
        app = sandbox.clone(origin, "app");
        sandbox.git(other, "tag -a -m release v1");
        sandbox.git(other, "tag -a -m again v1-again v1");
        sandbox.git(other, "tag light HEAD");
        sandbox.git(other, "push -q origin --tags");
    }

    // A commit of a new file on `branch` in "other", pushed: the file's blob.
    std::string push_new_file(const std::string& branch, const std::string& file,
                              const std::string& content) {
        sandbox.git(other, "checkout -q -B " + branch + " main");
        sandbox.commit_file(other, file, content, "add " + file);
        sandbox.git(other, "push -q origin " + branch);
        return sandbox.rev(other, "HEAD:" + file);
    }

    bool app_holds(const std::string& id) {
        return sandbox.git_output(app, "cat-file -t " + id) != "";
    }

    std::set<fs::path> app_packs() {
        std::set<fs::path> files;
        for (const auto& entry : fs::directory_iterator(app / ".git" / "objects" / "pack")) {
            files.insert(entry.path());
        }
        return files;
    }

    Sandbox sandbox;
    fs::path origin;
    fs::path other;
    fs::path app;
};

// The remote "origin" of the repository.
RemotePtr origin_of(const Repository& repository) {
    git_remote* raw = nullptr;
    EXPECT_EQ(git_remote_lookup(&raw, repository.get(), "origin"), 0);
    return RemotePtr(raw);
}

using Listed = std::vector<std::tuple<std::string, std::string, std::string>>;

// What origin lists on connecting to fetch, through libgit2's own transport or ours.
Listed listed(const fs::path& app, bool ours) {
    const Repository repository = *repo::open(app);
    const RemotePtr remote = origin_of(repository);
    git_remote_callbacks callbacks;
    git_remote_init_callbacks(&callbacks, GIT_REMOTE_CALLBACKS_VERSION);
    if (ours) local_origin::install_fetch_transport(callbacks);
    EXPECT_EQ(git_remote_connect(remote.get(), GIT_DIRECTION_FETCH, &callbacks, nullptr, nullptr),
              0);
    const git_remote_head** heads = nullptr;
    std::size_t count = 0;
    EXPECT_EQ(git_remote_ls(&heads, &count, remote.get()), 0);
    Listed found;
    for (std::size_t i = 0; i < count; ++i) {
        found.emplace_back(heads[i]->name, ObjectId::from(heads[i]->oid).hex(),
                           heads[i]->symref_target ? heads[i]->symref_target : "");
    }
    return found;
}

TEST_F(LocalFetchTest, ListsReferencesAsLibgit2Does) {
    push_new_file("artifact/TRV-abc123", "a.txt", "a\n");
    const Listed ours = listed(app, true);
    EXPECT_EQ(ours, listed(app, false));
    // HEAD, the two branches, the tags, and each annotated tag twice (its object, then what it
    // peels to).
    EXPECT_EQ(ours.size(), 8u);
}

// The references, FETCH_HEAD among them, that a fetch of `branch` through libgit2's own local
// transport leaves in a copy of "app".
std::string fetched_by_libgit2(Sandbox& sandbox, const fs::path& app, const std::string& branch) {
    const fs::path copy = sandbox / "fetched-by-libgit2";
    fs::copy(app, copy, fs::copy_options::recursive);
    const Repository repository = *repo::open(copy);
    const RemotePtr remote = origin_of(repository);
    git_fetch_options options;
    git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
    std::string refspec = branch;
    char* listed[] = {refspec.data()};
    const git_strarray refspecs = {listed, 1};
    EXPECT_EQ(git_remote_fetch(remote.get(), &refspecs, &options, nullptr), 0);
    return sandbox.git_output(copy, "for-each-ref") + "\n" +
           Sandbox::read_file(copy / ".git" / "FETCH_HEAD");
}

// Tags follow as libgit2 had them follow: an annotated tag naming a commit "app" holds.
TEST_F(LocalFetchTest, LeavesTheReferencesLibgit2Leaves) {
    push_new_file("artifact/TRV-abc123", "a.txt", "a\n");
    const std::string expected = fetched_by_libgit2(sandbox, app, "artifact/TRV-abc123");
    ASSERT_TRUE(
        fetch::fetch_branch(*repo::open(app), "origin", "artifact/TRV-abc123", std::nullopt).ok());
    EXPECT_EQ(sandbox.git_output(app, "for-each-ref") + "\n" +
                  Sandbox::read_file(app / ".git" / "FETCH_HEAD"),
              expected);
    EXPECT_NE(expected.find("refs/tags/v1-again"), std::string::npos);
}

TEST_F(LocalFetchTest, TakesOnlyWhatIsNew) {
    const std::string wanted = push_new_file("artifact/TRV-abc123", "a.txt", "a\n");
    const std::string elsewhere = push_new_file("artifact/TRV-def456", "b.txt", "b\n");
    ASSERT_TRUE(
        fetch::fetch_branch(*repo::open(app), "origin", "artifact/TRV-abc123", std::nullopt).ok());
    EXPECT_EQ(sandbox.rev(app, "refs/remotes/origin/artifact/TRV-abc123"),
              sandbox.rev(origin, "artifact/TRV-abc123"));
    EXPECT_TRUE(app_holds(wanted));
    EXPECT_FALSE(app_holds(elsewhere)) << "another branch's object was taken";
    // Whole and connected.
    sandbox.git(app, "fsck --no-dangling");
    // Nothing new: no pack is written.
    const auto packs = app_packs();
    ASSERT_TRUE(
        fetch::fetch_branch(*repo::open(app), "origin", "artifact/TRV-abc123", std::nullopt).ok());
    EXPECT_EQ(app_packs(), packs);
}

TEST_F(LocalFetchTest, FileUrl) {
    const std::string wanted = push_new_file("main", "c.txt", "c\n");
    sandbox.git(app, "remote set-url origin " + shell_quote("file://" + origin.string()));
    ASSERT_TRUE(fetch::fetch_branch(*repo::open(app), "origin", "main", std::nullopt).ok());
    EXPECT_EQ(sandbox.rev(app, "refs/remotes/origin/main"), sandbox.rev(origin, "main"));
    EXPECT_TRUE(app_holds(wanted));
    const std::string invalid = "file:///" + origin.string();
    sandbox.git(app, "remote set-url origin " + shell_quote(invalid));
    auto refused = fetch::fetch_branch(*repo::open(app), "origin", "main", std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().debug_form(),
              "Unknown { message: \"'" + invalid + "' is not a valid local file URI\" }");
}

struct OriginDamage {
    const char* name;
    std::string (*made)(const std::string& whole, const std::string& content);
    const char* reason;
};

const OriginDamage ORIGIN_DAMAGES[] = {
    {"cut in half",
     [](const std::string& whole, const std::string&) { return whole.substr(0, whole.size() / 2); },
     "its stream ends early"},
    {"a header claiming too few bytes",
     [](const std::string&, const std::string& content) {
         return testing::deflated("blob " + std::to_string(content.size() - 1) +
                                  std::string(1, '\0') + content);
     },
     "it holds more bytes than its header claims"},
};

// The file of the loose object `id` in the repository folder `git_dir`.
fs::path object_file(const fs::path& git_dir, const std::string& id) {
    return git_dir / "objects" / id.substr(0, 2) / id.substr(2);
}

// Each way a fetch is made: the fetch of a branch, and the one before a push, which leaves every
// other failure to the push.
using Fetch = Result<void, GitRemoteError> (*)(const Repository&, std::string_view);
const std::pair<const char*, Fetch> FETCHES[] = {
    {"fetch_branch",
     [](const Repository& repository, std::string_view branch) {
         return fetch::fetch_branch(repository, "origin", branch, std::nullopt);
     }},
    {"fetch_for_push",
     [](const Repository& repository, std::string_view branch) {
         return push::fetch_for_push(repository, "origin", branch, std::nullopt);
     }},
};

TEST_F(LocalFetchTest, DamagedObjectOfOriginEndsTheFetch) {
    const std::string content = "a new line\n";
    const std::string blob = push_new_file("artifact/TRV-abc123", "a.txt", content);
    const fs::path file = object_file(origin, blob);
    const std::string whole = Sandbox::read_file(file);
    ASSERT_FALSE(whole.empty());
    for (const auto& [fetch_name, fetch] : FETCHES) {
        for (const OriginDamage& damage : ORIGIN_DAMAGES) {
            SCOPED_TRACE(std::string(fetch_name) + ", " + damage.name);
            rewrite(file, damage.made(whole, content));
            const std::string text = "Cannot read the repository at " + origin.string() +
                                     ": object " + blob + " is damaged (" + damage.reason + ")";
            const auto packs = app_packs();
            const DamageWatch watch;
            auto fetched = fetch(*repo::open(app), "artifact/TRV-abc123");
            EXPECT_FALSE(fetched.ok());
            EXPECT_EQ(watch.text(), text);
            EXPECT_EQ(sandbox.git_output(app, "rev-parse -q --verify origin/artifact/TRV-abc123"),
                      "");
            EXPECT_FALSE(app_holds(blob));
            EXPECT_EQ(app_packs(), packs) << "a pack was left behind";
        }
    }
}

// What a refused fetch leaves as it was: the references and the packs of "app", and no
// quarantine.
std::string kept(Sandbox& sandbox, const fs::path& app) {
    std::string state = sandbox.git_output(app, "for-each-ref");
    for (const auto& entry : fs::directory_iterator(app / ".git" / "objects")) {
        if (entry.path().filename().string().starts_with("tmp_objdir")) {
            state += "\n" + entry.path().string();
        }
    }
    for (const auto& entry : fs::directory_iterator(app / ".git" / "objects" / "pack")) {
        state += "\n" + entry.path().filename().string();
    }
    return state;
}

// Each fetch of the branch ends with `text` told to the damage watch, leaving "app" as it was
// and sound.
void expect_refused(Sandbox& sandbox, const fs::path& app, const std::string& text) {
    for (const auto& [name, fetch] : FETCHES) {
        SCOPED_TRACE(name);
        const std::string before = kept(sandbox, app);
        const DamageWatch watch;
        EXPECT_FALSE(fetch(*repo::open(app), "artifact/TRV-abc123").ok());
        EXPECT_EQ(watch.text(), text);
        EXPECT_EQ(kept(sandbox, app), before);
        EXPECT_EQ(sandbox.git_output(app, "fsck --no-progress"), "");
    }
}

struct PackDamage {
    const char* name;
    void (*damage)(std::string& pack, std::size_t at, std::size_t size);
    const char* reason;
};

const PackDamage PACK_DAMAGES[] = {
    {"type bits from blob to commit",
     [](std::string& pack, std::size_t at, std::size_t) {
         pack[at] = static_cast<char>((pack[at] & 0x8f) | 0x10);
     },
     "its content does not match its id"},
    {"a bit of the stream's checksum flipped",
     [](std::string& pack, std::size_t at, std::size_t size) { pack[at + size - 1] ^= 1; },
     "incorrect data check"},
};

TEST_F(LocalFetchTest, DamagedPackOfOriginEndsTheFetch) {
    const std::string blob = push_new_file("artifact/TRV-abc123", "a.txt", "their new line\n");
    sandbox.git(origin, "repack -adq");
    const fs::path whole = sandbox / "whole.git";
    fs::copy(origin, whole, fs::copy_options::recursive);
    for (const PackDamage& damage : PACK_DAMAGES) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(origin);
        fs::copy(whole, origin, fs::copy_options::recursive);
        damage_packed(sandbox, origin, blob, damage.damage);
        expect_refused(sandbox, app,
                       "Cannot read the repository at " + origin.string() + ": object " + blob +
                           " is damaged (" + damage.reason + ")");
    }
    // Whole again, the fetch takes it, and no quarantine stays.
    fs::remove_all(origin);
    fs::copy(whole, origin, fs::copy_options::recursive);
    ASSERT_TRUE(
        fetch::fetch_branch(*repo::open(app), "origin", "artifact/TRV-abc123", std::nullopt).ok());
    EXPECT_TRUE(app_holds(blob));
    EXPECT_EQ(sandbox.git_output(app, "fsck --no-progress"), "");
    EXPECT_EQ(kept(sandbox, app).find("tmp_objdir"), std::string::npos);
}

// The object `id` of origin alone in a pack of its own, the pack's one entry and so its last, its
// stream cut to half there (the pack's checksum, and the one its index names, rewritten: only the
// entry is damaged); every other object of origin in another pack.
void cut_alone_in_a_pack(Sandbox& sandbox, const fs::path& origin, const std::string& id) {
    sandbox.git(origin, "repack -adq");
    std::vector<fs::path> before;
    for (const auto& entry : fs::directory_iterator(origin / "objects" / "pack")) {
        before.push_back(entry.path());
    }
    const fs::path others = sandbox / "others";
    std::istringstream listed(sandbox.git_output(origin, "rev-list --objects --all"));
    std::string kept;
    for (std::string line; std::getline(listed, line);) {
        if (!line.starts_with(id)) kept += line + "\n";
    }
    Sandbox::write_file(others, kept);
    const std::string pack = "objects/pack/pack";
    sandbox.git(origin, "pack-objects -q " + pack + " < " + shell_quote(others.string()));
    Sandbox::write_file(others, id + "\n");
    const std::string alone = sandbox.git_output(
        origin, "pack-objects -q " + pack + " < " + shell_quote(others.string()));
    for (const fs::path& old : before) fs::remove(old);
    const fs::path packed = origin / (pack + "-" + alone + ".pack");
    std::string bytes = Sandbox::read_file(packed);
    std::size_t header = 13;
    while ((static_cast<unsigned char>(bytes[header - 1]) & 0x80) != 0) ++header;
    bytes.resize(header + (bytes.size() - 20 - header) / 2);
    const auto trailer = sha1(bytes);
    bytes.append(trailer.begin(), trailer.end());
    rewrite(packed, bytes);
    const fs::path index = fs::path(packed).replace_extension(".idx");
    std::string listing = Sandbox::read_file(index);
    listing.replace(listing.size() - 40, 20, std::string(trailer.begin(), trailer.end()));
    const auto own = sha1(std::string_view(listing).substr(0, listing.size() - 20));
    listing.replace(listing.size() - 20, 20, std::string(own.begin(), own.end()));
    rewrite(index, listing);
}

// libgit2's reader fails on such an entry without a word of its own, or with what an earlier
// look-up left ("object not found - failed to find pack entry"): the reason is found in the pack.
TEST_F(LocalFetchTest, PackOfOriginEndingInsideAnObjectEndsTheFetch) {
    const std::string blob = push_new_file("artifact/TRV-abc123", "a.txt", "their new line\n");
    const std::string commit = sandbox.rev(origin, "artifact/TRV-abc123");
    const fs::path whole = sandbox / "whole.git";
    fs::copy(origin, whole, fs::copy_options::recursive);
    for (const std::string& id : {blob, commit}) {
        SCOPED_TRACE(id == blob ? "the new blob" : "the new commit");
        fs::remove_all(origin);
        fs::copy(whole, origin, fs::copy_options::recursive);
        cut_alone_in_a_pack(sandbox, origin, id);
        expect_refused(sandbox, app,
                       "Cannot read the repository at " + origin.string() + ": object " + id +
                           " is damaged (the pack ends inside an object)");
    }
}

// Where each entry of the pack `index` lists lies: its offset and the bytes it takes, by its
// object's id.
std::map<std::string, std::pair<std::size_t, std::size_t>> entries_of(Sandbox& sandbox,
                                                                      const fs::path& repository,
                                                                      const fs::path& index) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> entries;
    std::istringstream listed(
        sandbox.git_output(repository, "verify-pack -v " + shell_quote(index.string())));
    for (std::string line; std::getline(listed, line);) {
        std::istringstream words(line);
        std::string id, type;
        std::size_t size = 0, packed = 0, offset = 0;
        if (words >> id >> type >> size >> packed >> offset) entries[id] = {offset, packed};
    }
    return entries;
}

// Origin's one pack, its data stored as it is (zlib's level 0), cut short inside the entry of
// each object the fetch takes, or inside its first 32 bytes (its header, its first entry's
// header), nothing else changed: its index still lists every object, those after the cut past
// the pack's end, and names the checksum the cut took away. git and libgit2 leave such a pack out
// whole, so that what it holds reads as missing; the fetch names the object it ends inside (the
// commit, where the pack ends before it: the fetch reads it first), or the pack's header cut. A
// pack whole whose index is cut short is left out as git leaves it out. Origin's tags are dropped
// first: connecting reads each tag's object, which the pack holds after the commits.
TEST_F(LocalFetchTest, PackOfOriginCutShortEndsTheFetchInsideTheObjectCut) {
    const std::string blob =
        push_new_file("artifact/TRV-abc123", "a.txt", std::string(2000, 'x') + "\n");
    const std::string commit = sandbox.rev(origin, "artifact/TRV-abc123");
    const std::string tree = sandbox.rev(origin, "artifact/TRV-abc123^{tree}");
    sandbox.git(origin, "tag -d v1 v1-again light");
    sandbox.git(origin, "-c core.compression=0 repack -adfq");
    fs::path pack;
    for (const auto& entry : fs::directory_iterator(origin / "objects" / "pack")) {
        if (entry.path().extension() == ".pack") pack = entry.path();
    }
    const fs::path index = fs::path(pack).replace_extension(".idx");
    const auto entries = entries_of(sandbox, origin, index);
    const fs::path whole = sandbox / "whole.git";
    fs::copy(origin, whole, fs::copy_options::recursive);
    // Halfway into the entry of `id`: far enough past its start that the entry before it stays
    // whole though the pack's last twenty bytes are where its checksum would be.
    const auto inside = [&](const std::string& id) {
        EXPECT_TRUE(entries.contains(id));
        const auto [offset, size] = entries.at(id);
        EXPECT_GT(size, 60u) << "an entry too small to cut inside";
        return offset + size / 2;
    };
    const std::string object = "the pack ends inside an object";
    const std::string header = "the pack ends inside its header";
    const struct {
        const char* name;
        fs::path file;
        std::size_t kept;
        std::string id;
        std::string reason;
    } cuts[] = {
        {"inside the new commit", pack, inside(commit), commit, object},
        {"inside the new tree", pack, inside(tree), tree, object},
        {"inside the new blob", pack, inside(blob), blob, object},
        {"to nothing", pack, 0, commit, header},
        {"inside its header", pack, 11, commit, header},
        {"inside its first entry's header", pack, 20, commit, object},
        {"a byte before 32", pack, 31, commit, object},
        {"to 32 bytes", pack, 32, commit, object},
        {"its index cut in half, the pack whole", index, Sandbox::read_file(index).size() / 2,
         commit, "missing"},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        fs::remove_all(origin);
        fs::copy(whole, origin, fs::copy_options::recursive);
        rewrite(cut.file, Sandbox::read_file(cut.file).substr(0, cut.kept));
        expect_refused(sandbox, app,
                       "Cannot read the repository at " + origin.string() + ": object " + cut.id +
                           " is damaged (" + cut.reason + ")");
    }
}

// Over smart HTTP, the pack the server sends cut short inside its first 32 bytes (its header,
// its first entry's header) is damaged with its reason, as a pack cut anywhere after them is.
TEST_F(LocalFetchTest, PackSentCutShortEndsTheFetch) {
    push_new_file("artifact/TRV-abc123", "a.txt", "their new line\n");
    const fs::path length = sandbox / "cut-length";
    const fs::path hook = sandbox / "cut-pack.sh";
    Sandbox::write_file(
        hook, "#!/bin/sh\n\"$@\" | head -c \"$(cat " + shell_quote(length.string()) + ")\"\n");
    fs::permissions(hook, fs::perms::owner_all);
    sandbox.git(app, "config --global uploadpack.packObjectsHook " + shell_quote(hook.string()));
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, sandbox.root());
    ASSERT_TRUE(server.started());
    const std::string url = server.url("origin.git");
    sandbox.git(app, "remote set-url origin " + shell_quote(url));
    const std::string header = "the pack ends inside its header";
    const std::string object = "the pack ends inside an object";
    for (const auto& [kept, reason] :
         {std::pair{0, header}, {11, header}, {20, object}, {31, object}, {32, object}}) {
        SCOPED_TRACE(std::to_string(kept) + " bytes sent");
        Sandbox::write_file(length, std::to_string(kept));
        expect_refused(sandbox, app,
                       "Cannot read the repository at " + url + ": the pack it sent is damaged (" +
                           reason + ")");
    }
}

// The branch of origin at a new commit on main whose tree holds one file naming the object `id`,
// made in origin itself as it is (no push sends such a tree, and git's tools refuse to write it
// otherwise).
void branch_of_origin_at(Sandbox& sandbox, const fs::path& origin, const std::string& id) {
    const fs::path raw = sandbox / "tree";
    const auto bytes = ObjectId::from_hex(id)->bytes;
    Sandbox::write_file(
        raw, "100644 file.txt" + std::string(1, '\0') + std::string(bytes.begin(), bytes.end()));
    const std::string tree = sandbox.git_output(
        origin, "hash-object -w --literally -t tree " + shell_quote(raw.string()));
    const std::string commit = sandbox.git_output(origin, "commit-tree " + tree + " -p main -m x");
    sandbox.git(origin, "update-ref refs/heads/artifact/TRV-abc123 " + commit);
}

TEST_F(LocalFetchTest, OriginLackingAnObjectOrNamingOneWronglyEndsTheFetch) {
    const std::string base = sandbox.rev(origin, "main");
    const std::string absent = std::string(40, '1');
    // A blob origin does not hold; a commit named as a blob.
    const std::pair<std::string, std::string> cases[] = {
        {absent, "object " + absent + " is damaged (missing)"},
        {base, "object " + base + " is damaged (a commit where a blob is named)"},
    };
    for (const auto& [id, what] : cases) {
        SCOPED_TRACE(id);
        branch_of_origin_at(sandbox, origin, id);
        expect_refused(sandbox, app,
                       "Cannot read the repository at " + origin.string() + ": " + what);
    }
}

// A text of numbered lines a little larger than `size` bytes.
std::string numbered_text(std::size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += "line " + std::to_string(line) + " of a file larger than what is kept\n";
    }
    return text;
}

// A file larger than the objects the pack readers keep, which a fetch reads, checks and writes a
// piece at a time.
const std::string& large_text() {
    static const std::string text = numbered_text(std::size_t{17} << 20);
    return text;
}

// The same file a line shorter: packed beside it, git makes it a delta on the longer one.
std::string shorter_text() {
    const std::string& text = large_text();
    return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
}

// Fetches of a file larger than what the pack readers keep.
class LargeObjectTest : public LocalFetchTest {
  protected:
    // large.txt holding `content` committed on the artifact branch of "other" and pushed: its
    // blob's id.
    std::string push_large(const std::string& content) {
        if (sandbox.git_output(other, "branch --show-current") != BRANCH) {
            sandbox.git(other, std::string("checkout -q -B ") + BRANCH + " main");
        }
        sandbox.commit_file(other, "large.txt", content,
                            "large.txt of " + std::to_string(content.size()));
        sandbox.git(other, std::string("push -q origin ") + BRANCH);
        return sandbox.rev(other, "HEAD:large.txt");
    }

    Result<void, GitRemoteError> fetch() {
        return fetch::fetch_branch(*repo::open(app), "origin", BRANCH, std::nullopt);
    }

    // Whether origin's packs hold `id` as a delta.
    bool packed_as_delta(const std::string& id) {
        for (const auto& entry : fs::directory_iterator(origin / "objects" / "pack")) {
            if (entry.path().extension() != ".idx") continue;
            std::istringstream listed(
                sandbox.git_output(origin, "verify-pack -v " + shell_quote(entry.path().string())));
            for (std::string line; std::getline(listed, line);) {
                std::istringstream words(line);
                std::string named, type;
                std::size_t size = 0, packed = 0, offset = 0, depth = 0;
                if (words >> named >> type >> size >> packed >> offset && named == id) {
                    return static_cast<bool>(words >> depth);
                }
            }
        }
        return false;
    }

    static constexpr const char* BRANCH = "artifact/TRV-abc123";
};

// However origin holds it: loose as a push leaves it, packed whole, a delta on a version the fetch
// takes too, a delta on a version the repository holds (made whole again).
TEST_F(LargeObjectTest, ArrivesWholeHoweverOriginHoldsIt) {
    const fs::path fresh = sandbox / "fresh";
    fs::copy(app, fresh, fs::copy_options::recursive);
    // "app" fetches afresh, or after an earlier fetch; both versions must be there, whole.
    const auto fetched = [&](const char* layout, bool afresh, const std::string& first,
                             const std::string& second) {
        SCOPED_TRACE(layout);
        if (afresh) {
            fs::remove_all(app);
            fs::copy(fresh, app, fs::copy_options::recursive);
        }
        const auto done = fetch();
        ASSERT_TRUE(done.ok()) << done.error().debug_form();
        EXPECT_EQ(sandbox.rev(app, std::string("origin/") + BRANCH), sandbox.rev(origin, BRANCH));
        EXPECT_TRUE(app_holds(first));
        EXPECT_TRUE(app_holds(second));
        EXPECT_EQ(sandbox.git_output(app, "fsck --no-progress --no-dangling"), "");
    };
    const std::string longer = push_large(large_text());
    ASSERT_TRUE(fs::exists(object_file(origin, longer)));
    fetched("loose, as the push left it", false, longer, longer);
    sandbox.git(origin, "repack -adq");
    ASSERT_FALSE(fs::exists(object_file(origin, longer)));
    fetched("packed whole", true, longer, longer);
    const std::string shorter = push_large(shorter_text());
    sandbox.git(origin, "repack -adfq");
    ASSERT_TRUE(packed_as_delta(shorter)) << "not the layout the cases are about";
    fetched("a delta on a version the repository holds", false, longer, shorter);
    fetched("a delta on a version the fetch takes too", true, longer, shorter);
}

// A large file damaged as a small one is in the tests above: loose, cut in half; packed, its
// type bits changed (its content then hashes to another id) or its stream's checksum flipped.
TEST_F(LargeObjectTest, DamagedEndsTheFetchWithItsReason) {
    const std::string blob = push_large(large_text());
    const fs::path whole = sandbox / "whole.git";
    fs::copy(origin, whole, fs::copy_options::recursive);
    const struct {
        const char* name;
        bool repack;
        void (*damage)(std::string& bytes, std::size_t at, std::size_t size);
        const char* reason;
    } cases[] = {
        {"loose, cut in half", false,
         [](std::string& bytes, std::size_t, std::size_t) { bytes.resize(bytes.size() / 2); },
         "its stream ends early"},
        {"packed, type bits from blob to commit", true,
         [](std::string& bytes, std::size_t at, std::size_t) {
             bytes[at] = static_cast<char>((bytes[at] & 0x8f) | 0x10);
         },
         "its content does not match its id"},
        {"packed, a bit of the stream's checksum flipped", true,
         [](std::string& bytes, std::size_t at, std::size_t size) { bytes[at + size - 1] ^= 1; },
         "incorrect data check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(origin);
        fs::copy(whole, origin, fs::copy_options::recursive);
        if (c.repack) {
            sandbox.git(origin, "repack -adq");
            damage_packed(sandbox, origin, blob, c.damage);
        } else {
            const fs::path file = object_file(origin, blob);
            std::string bytes = Sandbox::read_file(file);
            c.damage(bytes, 0, bytes.size());
            rewrite(file, bytes);
        }
        const std::string refs = sandbox.git_output(app, "for-each-ref");
        const DamageWatch watch;
        EXPECT_FALSE(fetch().ok());
        EXPECT_EQ(watch.text(), "Cannot read the repository at " + origin.string() + ": object " +
                                    blob + " is damaged (" + c.reason + ")");
        EXPECT_EQ(sandbox.git_output(app, "for-each-ref"), refs);
        EXPECT_FALSE(app_holds(blob));
    }
}

// A fetch of a file of 48 MiB, loose or packed whole in origin, takes a small part of that memory
// at its peak: the file is checked and written a piece at a time, never held whole.
TEST_F(LargeObjectTest, TakesFarLessMemoryThanTheFile) {
    constexpr std::size_t SIZE = std::size_t{48} << 20;
    const std::string blob = push_large(numbered_text(SIZE));
    const fs::path fresh = sandbox / "fresh";
    fs::copy(app, fresh, fs::copy_options::recursive);
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed whole" : "loose");
        if (packed) {
            sandbox.git(origin, "repack -adq");
            fs::remove_all(app);
            fs::copy(fresh, app, fs::copy_options::recursive);
        }
        const auto peak = tarvic::testing::peak_growth_of(
            "DISABLED_LargeObjectMemoryChild.*", {{"TARVIC_PEAK_REPOSITORY", app.string()}});
        if (!peak) GTEST_SKIP() << "the peak memory of a process cannot be reset or read here";
        RecordProperty(packed ? "peak_packed" : "peak_loose", std::to_string(*peak));
        EXPECT_TRUE(app_holds(blob));
        EXPECT_LE(*peak, SIZE / 3) << "a file of " << SIZE << " bytes";
    }
}

// A file of 32 MiB of random bytes, then the same with 7 bytes changed, packed by origin as one
// version stored whole and the other a delta on it, fetched afresh from origin's path and over
// smart HTTP. The fetch holds at most what git's index-pack holds for it, the two versions, and a
// few mebibytes besides: the indexer reads the pack it wrote without mapping it, and lets go of
// the base as soon as the delta's object is made (hashed as its delta copies it, never whole);
// origin's pack pages, read to check the delta, are let go before the indexer finishes.
TEST_F(LargeObjectTest, ADeltaOnALargeVersionTakesAtMostItsTwoVersions) {
    constexpr std::size_t SIZE = std::size_t{32} << 20;
    std::string content = testing::random_bytes(SIZE);
    const std::string first = push_large(content);
    content.replace(SIZE / 2, 7, "SEVEN!!");
    const std::string second = push_large(content);
    sandbox.git(origin, "repack -adfq");
    ASSERT_TRUE(packed_as_delta(first) || packed_as_delta(second))
        << "not the layout the test is about";
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, sandbox.root());
    ASSERT_TRUE(server.started());
    const fs::path fresh = sandbox / "fresh";
    fs::copy(app, fresh, fs::copy_options::recursive);
    for (const std::string& url : {origin.string(), server.url("origin.git")}) {
        SCOPED_TRACE(url);
        fs::remove_all(app);
        fs::copy(fresh, app, fs::copy_options::recursive);
        sandbox.git(app, "remote set-url origin " + shell_quote(url));
        const auto peak = tarvic::testing::peak_growth_of(
            "DISABLED_LargeObjectMemoryChild.*", {{"TARVIC_PEAK_REPOSITORY", app.string()}});
        if (!peak) GTEST_SKIP() << "the peak memory of a process cannot be reset or read here";
        RecordProperty(url == origin.string() ? "peak_delta_local" : "peak_delta_http",
                       std::to_string(*peak));
        EXPECT_TRUE(app_holds(first));
        EXPECT_TRUE(app_holds(second));
        EXPECT_LE(*peak, 2 * SIZE + (std::size_t{16} << 20)) << "a file of " << SIZE << " bytes";
    }
}

// The fetch the test above measures, made only in the fresh run it starts.
TEST(DISABLED_LargeObjectMemoryChild, Fetches) {
    if (!tarvic::testing::is_peak_child()) GTEST_SKIP() << "run by the memory test alone";
    auto repository = repo::open(std::getenv("TARVIC_PEAK_REPOSITORY"));
    ASSERT_TRUE(repository.ok());
    bool fetched = false;
    tarvic::testing::print_peak_growth([&] {
        fetched =
            fetch::fetch_branch(*repository, "origin", "artifact/TRV-abc123", std::nullopt).ok();
    });
    EXPECT_TRUE(fetched);
}

// libgit2's push lists origin's references with its own reader, reading each tag's object.
TEST_F(LocalFetchTest, DamagedTagOfOriginEndsThePush) {
    const std::string tag = sandbox.rev(origin, "refs/tags/v1");
    const fs::path file = object_file(origin, tag);
    const std::string whole = Sandbox::read_file(file);
    ASSERT_FALSE(whole.empty());
    rewrite(file, whole.substr(0, whole.size() / 2));
    sandbox.git(app, "checkout -q -b artifact/TRV-abc123");
    sandbox.commit_file(app, "mine.txt", "mine\n", "mine");
    const DamageWatch watch;
    auto pushed = push::push_raw_with_lease(*repo::open(app), "origin", "artifact/TRV-abc123",
                                            Force::No, std::nullopt, std::nullopt);
    EXPECT_FALSE(pushed.ok());
    EXPECT_EQ(watch.text(), "Cannot read the repository at " + origin.string() + ": object " + tag +
                                " is damaged (its stream ends early)");
    EXPECT_EQ(sandbox.git_output(origin, "rev-parse -q --verify artifact/TRV-abc123"), "");
}

}  // namespace
}  // namespace tarvic::git
