// What an object libgit2 has parsed names: a commit its tree and its parents, a tree its entries
// (a submodule's commit left out, as it lives in another repository), a tag its target; each
// with the type it is named as (libgit2's numbering: 1 commit, 2 tree, 3 blob, 4 tag).
#pragma once

#include <functional>

#include "git/handles.h"

namespace tarvic::git {

void each_named(const git_object* object, const std::function<void(const ObjectId&, int)>& visit);

}  // namespace tarvic::git
