// What a fetch received, checked before any reference moves, as git checks a fetch's connectivity:
// every object the new tips reach that the repository did not hold is there, whole, and of the
// type its referrer names.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "git/handles.h"

struct git_repository;

namespace tarvic::git {

// A tip the fetch may take: `written` where a reference (or FETCH_HEAD) will name it whatever the
// repository holds, not where it is written only if held (a tag followed).
struct FetchedTip {
    ObjectId id;
    bool written = true;
};

// A written tip that neither arrived nor is held is missing. Walks from each of `tips` that arrived
// in the quarantine `quarantine` (an objects folder whose packs hold what the fetch received; none
// when nothing arrived) or that `repository` holds, through what arrived: each received object is
// read (the links of a commit, a tree and a tag followed, a submodule's commit not), each object it
// names that did not arrive must be held by `repository` already, and each must be of the type its
// referrer names. What a reference of `repository` reaches is taken to come with all it reaches, as
// git takes it; a held commit no reference reaches is read as a received one, with the trees it
// names, down to commits a reference reaches (one walk from the tips tells them all:
// git/fetch/reference_reach.h). Returns 0, or libgit2's code with its error set: an object missing
// ("missing"), of another type ("a {type} where a {type} is named") or unreadable (the reason found
// in its pack: git/objects/packed_objects.h) is "object {id} is damaged ({reason})", the damage
// watch told, under the name `origin` gives (the repository's own name for what a held commit
// names). A commit missing that a received commit of `shallow` names as its parent is what an
// origin that is a shallow clone cut its history at: "it is a shallow clone and does not hold
// commit {id}". A commit where the repository's own history is cut (its "shallow" file) is
// followed without its parents, as git reads it.
int check_received(git_repository* repository,
                   const std::optional<std::filesystem::path>& quarantine,
                   const std::vector<FetchedTip>& tips, const std::function<std::string()>& origin,
                   const std::unordered_set<ObjectId, ObjectIdHash>& shallow = {});

}  // namespace tarvic::git
