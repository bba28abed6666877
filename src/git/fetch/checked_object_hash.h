// The ids of the objects a fetch receives, computed as git computes them: with SHA-1's collision
// detection (libgit2's own hash, built with it), so that a pack crafted to give two objects one id
// is refused rather than indexed. An object is hashed as its bytes come, a piece at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "git/handles.h"

namespace tarvic::git {

class CheckedObjectHash {
  public:
    // None where libgit2 cannot set up the object database its hashing goes through.
    static std::unique_ptr<CheckedObjectHash> make();
    ~CheckedObjectHash();
    CheckedObjectHash(const CheckedObjectHash&) = delete;
    CheckedObjectHash& operator=(const CheckedObjectHash&) = delete;

    // Begins the id of an object of the type numbered `type` (1 commit, 2 tree, 3 blob, 4 tag)
    // and `size` bytes, which `update` then gives in order, `size` of them in all. False, with
    // libgit2's reason in failure(), where it cannot begin.
    bool start(int type, std::uint64_t size);
    bool update(std::string_view piece);
    // The id; none where libgit2 failed, or found the bytes made to collide with another
    // object's ("SHA1 collision attack detected"): failure() tells.
    std::optional<ObjectId> finish();

    // start, update and finish for an object given whole.
    std::optional<ObjectId> of(int type, std::string_view bytes);

    const std::string& failure() const { return m_failure; }
    // Whether the last failure was a collision found: the bytes' fault, not libgit2's.
    bool collided() const { return m_collided; }

  private:
    struct Database;
    explicit CheckedObjectHash(std::unique_ptr<Database> database);
    bool failed();

    std::unique_ptr<Database> m_database;
    std::string m_failure;
    bool m_collided = false;
};

}  // namespace tarvic::git
