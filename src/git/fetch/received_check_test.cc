// The check of what a fetch brought, on a repository of its own and nothing received: a tip a
// reference will name that the repository lacks is missing, one only followed is not; a held
// commit no reference reaches is read down to what the references reach, so that one a cut-off
// fetch left without its tree is found, whatever its date. And with a pack received: each version
// of a folder is checked in what it changes from the version read before it, a missing object or
// one named as another type found wherever it stands; the parent a shallow clone's commit names
// and does not send is named as such, and where the repository itself is a shallow clone its cut
// is read as git reads it.
#include "git/fetch/received_check.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <unordered_set>

#include "git/fetch/pack_writer.h"
#include "git/fetch/quarantine.h"
#include "git/fetch/shallow_origin.h"
#include "git/fetch/write_pack_fixture.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_backend.h"
#include "git/objects/sha1.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

constexpr const char* ORIGIN = "https://example.com/origin.git";

// libgit2's code and what the watch was told.
using Outcome = std::pair<int, std::optional<std::string>>;

// The check of `tips` in `dir`, nothing received.
Outcome checked(const fs::path& dir, const std::vector<FetchedTip>& tips) {
    const Repository repository = *repo::open(dir);
    const DamageWatch watch;
    const int code =
        check_received(repository.get(), std::nullopt, tips, [] { return std::string(ORIGIN); });
    return {code, watch.text()};
}

TEST(ReceivedCheck, AWrittenTipNeitherReceivedNorHeldIsMissing) {
    Sandbox sandbox;
    const fs::path dir = sandbox.make_repository("repo");
    const ObjectId absent = *ObjectId::from_hex(std::string(40, '1'));
    const ObjectId head = *ObjectId::from_hex(sandbox.rev(dir, "HEAD"));
    const auto [code, text] = checked(dir, {{head, true}, {absent, true}});
    EXPECT_EQ(code, GIT_ERROR);
    EXPECT_EQ(text, std::string("Cannot read the repository at ") + ORIGIN + ": object " +
                        absent.hex() + " is damaged (missing)");
    // A tag followed only where its object is held.
    EXPECT_EQ(checked(dir, {{head, true}, {absent, false}}), Outcome(0, std::nullopt));
}

// Commits made on main, committed at `date`, and then left by it: held, and named by no
// reference.
std::vector<std::string> commits_left_behind(Sandbox& sandbox, const fs::path& dir,
                                             const std::string& date) {
    const std::string base = sandbox.rev(dir, "HEAD");
    std::vector<std::string> made;
    ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    for (int i = 0; i < 3; ++i) {
        sandbox.git(dir, "commit -q --allow-empty -m n" + std::to_string(i));
        made.push_back(sandbox.rev(dir, "HEAD"));
    }
    ::unsetenv("GIT_COMMITTER_DATE");
    sandbox.git(dir, "reset -q --hard " + base);
    return made;
}

TEST(ReceivedCheck, AHeldCommitNoReferenceReachesIsReadDownToTheReferences) {
    Sandbox sandbox;
    const fs::path dir = sandbox.make_repository("repo");
    sandbox.commit_file(dir, "a.txt", "a\n", "second");
    // Dated in order, and before the commit they build on (a clock behind).
    for (const char* date : {"2030-01-01T00:00:00", "2001-01-01T00:00:00"}) {
        SCOPED_TRACE(date);
        const auto made = commits_left_behind(sandbox, dir, date);
        const ObjectId tip = *ObjectId::from_hex(made.back());
        EXPECT_EQ(checked(dir, {{tip, true}}), Outcome(0, std::nullopt));
        // The middle one's tree (the base's, with a file more) lost, as a cut-off fetch leaves it.
        sandbox.git(dir, "checkout -q --detach " + made[1]);
        sandbox.commit_file(dir, "b.txt", "b\n", "with a tree of its own");
        const std::string orphan = sandbox.rev(dir, "HEAD");
        const std::string tree = sandbox.rev(dir, "HEAD^{tree}");
        sandbox.git(dir, "checkout -q main");
        fs::remove(dir / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));
        const Repository repository = *repo::open(dir);
        EXPECT_EQ(
            checked(dir, {{*ObjectId::from_hex(orphan), true}}),
            Outcome(GIT_ERROR, "Cannot read the repository at " + damage_name(repository.get()) +
                                   ": object " + tree + " is damaged (missing)"));
    }
}

TEST(ReceivedCheck, AShallowClonesOwnCutIsReadWithoutParents) {
    Sandbox sandbox;
    const fs::path origin = sandbox.make_repository("origin");
    sandbox.commit_file(origin, "a.txt", "a\n", "second");
    const std::string parent = sandbox.rev(origin, "HEAD");
    sandbox.commit_file(origin, "b.txt", "b\n", "third");
    const fs::path dir = sandbox.clone(origin, "clone", "--depth 1");
    const std::string cut = sandbox.rev(dir, "HEAD");
    // Held, and reached by no reference: read down to what the references reach.
    sandbox.git(dir, "checkout -q --orphan other");
    sandbox.commit_file(dir, "other.txt", "other\n", "other");
    sandbox.git(dir, "branch -q -D main");
    sandbox.git(dir, "remote remove origin");
    const std::vector<FetchedTip> tips = {{*ObjectId::from_hex(cut), true}};
    EXPECT_EQ(checked(dir, tips), Outcome(0, std::nullopt));
    // Where the clone does not say its history is cut there, the parent is missing.
    fs::remove(dir / ".git" / "shallow");
    const Repository repository = *repo::open(dir);
    EXPECT_EQ(checked(dir, tips),
              Outcome(GIT_ERROR, "Cannot read the repository at " + damage_name(repository.get()) +
                                     ": object " + parent + " is damaged (missing)"));
}

// An object as a pack sends it: its type (1 commit, 2 tree, 3 blob) and its bytes.
struct Sent {
    int type;
    std::string bytes;
    ObjectId id() const {
        constexpr const char* NAMES[] = {"", "commit", "tree", "blob"};
        return object_id(NAMES[type], bytes);
    }
};

Sent blob(const std::string& content) { return {3, content}; }

// A tree of entries "{mode} {name}" naming ids, in the order given.
Sent tree(const std::vector<std::pair<std::string, ObjectId>>& entries) {
    std::string bytes;
    for (const auto& [entry, id] : entries) {
        bytes += entry;
        bytes += '\0';
        bytes.append(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
    }
    return {2, bytes};
}

Sent commit(const ObjectId& root, const ObjectId& parent) {
    return {1, "tree " + root.hex() + "\nparent " + parent.hex() +
                   "\nauthor A <a@example.com> 1700000000 +0000\n"
                   "committer A <a@example.com> 1700000000 +0000\n\nwork\n"};
}

// `objects` received into a quarantine of the repository in `dir` (through a handle of its own),
// whole, in a pack in that order, and the check of `tip` then: libgit2's code and what the watch
// was told.
Outcome received_and_checked(const fs::path& dir, const std::vector<Sent>& objects,
                             const ObjectId& tip, const ObjectIds& shallow = {}) {
    const Repository repository = *repo::open(dir);
    auto quarantine = std::move(*Quarantine::open(repository.get()));
    const testing::WritePack written = testing::open_write_pack(repository.get());
    git_indexer_progress stats{};
    PackWriter pack(written.writer.get(), &stats, static_cast<std::uint32_t>(objects.size()));
    for (const Sent& object : objects) EXPECT_EQ(pack.whole(object.type, object.bytes), 0);
    EXPECT_EQ(pack.finish(), 0);
    const DamageWatch watch;
    const int code = check_received(
        repository.get(), quarantine->folder(), {{tip, true}}, [] { return std::string(ORIGIN); },
        shallow);
    return {code, watch.text()};
}

std::string damaged(const ObjectId& id, const std::string& reason) {
    return std::string("Cannot read the repository at ") + ORIGIN + ": object " + id.hex() +
           " is damaged (" + reason + ")";
}

TEST(ReceivedCheck, EachVersionOfAFolderIsCheckedInWhatItChanges) {
    const Sent a = blob("a\n"), z = blob("z\n");
    const Sent m1 = blob("m1\n"), m2 = blob("m2\n"), m3 = blob("m3\n");
    const ObjectId unsent = blob("not sent\n").id();
    const auto folder = [&](const Sent& m) {
        return tree({{"100644 a", a.id()}, {"100644 m", m.id()}, {"100644 z", z.id()}});
    };
    struct Case {
        const char* name;
        Sent second;
        std::optional<std::string> damage;
    };
    const Case cases[] = {
        {"one entry changed", folder(m2), std::nullopt},
        {"a missing blob among the others",
         tree({{"100644 a", a.id()},
               {"100644 b", unsent},
               {"100644 m", m2.id()},
               {"100644 z", z.id()}}),
         damaged(unsent, "missing")},
        {"a missing blob first",
         tree({{"100644 0", unsent},
               {"100644 a", a.id()},
               {"100644 m", m2.id()},
               {"100644 z", z.id()}}),
         damaged(unsent, "missing")},
        {"a missing blob last",
         tree({{"100644 a", a.id()},
               {"100644 m", m2.id()},
               {"100644 z", z.id()},
               {"100644 zz", unsent}}),
         damaged(unsent, "missing")},
        // The version read before names the same object at the same place, as a blob.
        {"the blob before named as a tree",
         tree({{"100644 a", a.id()}, {"40000 m", m1.id()}, {"100644 z", z.id()}}),
         damaged(m1.id(), "a blob where a tree is named")},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Sandbox sandbox;
        const fs::path dir = sandbox.make_repository("repo");
        const ObjectId base = *ObjectId::from_hex(sandbox.rev(dir, "HEAD"));
        const ObjectId readme = *ObjectId::from_hex(sandbox.rev(dir, "HEAD:README.md"));
        const Sent first = folder(m1), third = folder(m3);
        std::vector<Sent> roots;
        for (const Sent* version : {&first, &each.second, &third}) {
            roots.push_back(tree({{"100644 README.md", readme}, {"40000 dir", version->id()}}));
        }
        const Sent c1 = commit(roots[0].id(), base);
        const Sent c2 = commit(roots[1].id(), c1.id());
        const Sent c3 = commit(roots[2].id(), c2.id());
        // The folder's second version last, so that it is read after the others.
        const std::vector<Sent> objects = {
            c3, c2, c1, roots[2], roots[1], roots[0], third, first, each.second, a, z, m1, m2, m3};
        EXPECT_EQ(received_and_checked(dir, objects, c3.id()),
                  Outcome(each.damage ? GIT_ERROR : 0, each.damage));
    }
}

// A received tree is read after the others of its round, and what it is named as is checked
// against its type then, for every naming: a folder named twice, once as a file; a file named
// as a folder; the same folder at two places.
TEST(ReceivedCheck, EachNamingOfATreeReadLaterIsCheckedAgainstItsType) {
    const Sent file = blob("file\n");
    const Sent folder = tree({{"100644 file", file.id()}});
    struct Case {
        const char* name;
        Sent root;
        std::optional<std::string> damage;
    };
    const Case cases[] = {
        {"a folder also named as a file",
         tree({{"40000 a", folder.id()}, {"100644 b", folder.id()}}),
         damaged(folder.id(), "a tree where a blob is named")},
        {"a file named as a folder", tree({{"40000 a", folder.id()}, {"40000 b", file.id()}}),
         damaged(file.id(), "a blob where a tree is named")},
        {"one folder at two places", tree({{"40000 a", folder.id()}, {"40000 b", folder.id()}}),
         std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Sandbox sandbox;
        const fs::path dir = sandbox.make_repository("repo");
        const Sent top = commit(each.root.id(), *ObjectId::from_hex(sandbox.rev(dir, "HEAD")));
        EXPECT_EQ(received_and_checked(dir, {top, each.root, folder, file}, top.id()),
                  Outcome(each.damage ? GIT_ERROR : 0, each.damage));
    }
}

TEST(ReceivedCheck, TheParentAShallowCloneCutsItsHistoryAtIsNamedAsSuch) {
    Sandbox sandbox;
    const fs::path dir = sandbox.make_repository("repo");
    const ObjectId readme = *ObjectId::from_hex(sandbox.rev(dir, "HEAD:README.md"));
    const Sent root = tree({{"100644 README.md", readme}});
    const ObjectId unsent = commit(root.id(), *ObjectId::from_hex(std::string(40, '1'))).id();
    const Sent cut = commit(root.id(), unsent);
    EXPECT_EQ(
        received_and_checked(dir, {cut, root}, cut.id(), {cut.id()}),
        Outcome(GIT_ERROR, std::string("Cannot read the repository at ") + ORIGIN +
                               ": it is a shallow clone and does not hold commit " + unsent.hex()));
    // Where origin does not say it cut its history there, the commit is missing.
    EXPECT_EQ(received_and_checked(dir, {cut, root}, cut.id()),
              Outcome(GIT_ERROR, damaged(unsent, "missing")));
}

}  // namespace
}  // namespace tarvic::git
