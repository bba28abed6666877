// The walk that tells what the references already reach, on graphs given commit by commit: dates
// in order, dates running backwards on the tips' side (a clock behind, an import), one date for
// everything (a rebase, a script), a reference reaching the tips' commits by a path found late,
// an annotated tag, and a parent that cannot be read.
#include "git/fetch/reference_reach.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarvic::git {
namespace {

// A commit by its one-letter name: when it was made, its parents.
struct Made {
    char name;
    std::int64_t time;
    std::string parents;
};

ObjectId id_of(char name) {
    ObjectId id;
    id.bytes.fill(static_cast<std::uint8_t>(name));
    return id;
}

std::vector<ObjectId> ids_of(const std::string& names) {
    std::vector<ObjectId> ids;
    for (const char name : names) ids.push_back(id_of(name));
    return ids;
}

// The commits of `made` the walk from `references` and `tips` found the references reach: those
// where the tips' side meets them, and those above them the references' side passed; "t" names an
// annotated tag of "c", any other name that is no commit cannot be read. `reads` counts the reads.
std::string reached(const std::vector<Made>& made, const std::string& references,
                    const std::string& tips, std::size_t* reads = nullptr) {
    std::map<char, WalkedCommit> commits;
    for (const Made& one : made) commits[one.name] = {one.time, ids_of(one.parents)};
    std::size_t count = 0;
    const ReadCommit read = [&](const ObjectId& id, std::optional<ObjectId>& target) {
        ++count;
        const char name = static_cast<char>(id.bytes[0]);
        if (name == 't') target = id_of('c');
        const auto found = commits.find(name);
        return found == commits.end() ? std::nullopt : std::optional(found->second);
    };
    const ReferenceReach reach = ReferenceReach::walk(ids_of(references), ids_of(tips), read);
    if (reads != nullptr) *reads = count;
    std::string found;
    for (const auto& [name, commit] : commits) {
        if (reach.reached(id_of(name))) found += name;
    }
    if (reach.reached(id_of('x'))) found += 'x';
    return found;
}

TEST(ReferenceReach, TellsWhatTheReferencesReachWhateverTheDates) {
    const struct {
        const char* name;
        std::vector<Made> made;
        std::string references;
        std::string tips;
        std::string reached;
    } cases[] = {
        // a <- b <- c (main), then n <- o held and named by no reference.
        {"dates in order",
         {{'a', 1, ""}, {'b', 2, "a"}, {'c', 3, "b"}, {'n', 4, "c"}, {'o', 5, "n"}},
         "c",
         "o",
         "c"},
        {"a fork below the reference's commit",
         {{'a', 1, ""}, {'b', 2, "a"}, {'c', 3, "b"}, {'n', 4, "a"}},
         "c",
         "n",
         "abc"},
        // The branch's commits dated before the commits they build on.
        {"the tips' side dated before the base",
         {{'a', 100, ""}, {'b', 101, "a"}, {'c', 102, "b"}, {'n', 10, "a"}, {'o', 11, "n"}},
         "c",
         "o",
         "abc"},
        // A reference reaches the tips' commit d by a path it takes longer to find.
        {"one date for everything",
         {{'a', 5, ""}, {'d', 5, "a"}, {'e', 5, "d"}, {'f', 5, "e"}, {'r', 5, "f"}, {'n', 5, "d"}},
         "r",
         "n",
         "adefr"},
        // n reaches d before the reference's path through e (dated late) comes down to it, and
        // the long side branch p <- q keeps the walk going: d and a are taken back.
        {"a reference's path found late",
         {{'a', 1, ""},
          {'d', 6, "a"},
          {'e', 2, "d"},
          {'r', 9, "e"},
          {'p', 5, "a"},
          {'q', 5, "p"},
          {'n', 10, "dq"}},
         "r",
         "n",
         "ader"},
        {"an annotated tag of a commit",
         {{'a', 1, ""}, {'c', 2, "a"}, {'n', 3, "c"}},
         "t",
         "n",
         "c"},
        // x cannot be read: no reference vouches for it, even one whose commit names it.
        {"a parent that cannot be read",
         {{'a', 1, ""}, {'r', 2, "ax"}, {'n', 3, "ax"}},
         "r",
         "n",
         "ar"},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(reached(one.made, one.references, one.tips), one.reached) << one.name;
    }
}

// The references' side is read no further than the tips' side needs: the history below the
// commit the new ones build on is not read.
TEST(ReferenceReach, ReadsWhatIsNewNotTheHistory) {
    std::vector<Made> made;
    // A history of a hundred commits, then twenty new ones on its tip.
    const auto name = [](int at) { return static_cast<char>(at < 100 ? 0x80 + at : at - 99); };
    for (int at = 0; at < 120; ++at) {
        made.push_back({name(at), at, at == 0 ? "" : std::string(1, name(at - 1))});
    }
    std::size_t reads = 0;
    const std::string found =
        reached(made, std::string(1, name(99)), std::string(1, name(119)), &reads);
    EXPECT_EQ(found, std::string(1, name(99)));
    EXPECT_LE(reads, 25u);
}

}  // namespace
}  // namespace tarvic::git
