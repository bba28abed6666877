// Owners of libgit2 objects: unique pointers whose deleters free them, declared without the
// libgit2 header so that only the .cc files that call libgit2 include it; and object ids as plain
// values.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct git_commit;
struct git_config;
struct git_diff;
struct git_index;
struct git_object;
struct git_oid;
struct git_reference;
struct git_reflog;
struct git_remote;
struct git_repository;
struct git_revwalk;
struct git_signature;
struct git_tree;
struct git_worktree;

namespace tarvic::git {

// Frees a libgit2 object with the library's own free function.
template <class T>
struct GitFree {
    void operator()(T* object) const;
};

template <>
void GitFree<git_commit>::operator()(git_commit* object) const;
template <>
void GitFree<git_config>::operator()(git_config* object) const;
template <>
void GitFree<git_diff>::operator()(git_diff* object) const;
template <>
void GitFree<git_index>::operator()(git_index* object) const;
template <>
void GitFree<git_object>::operator()(git_object* object) const;
template <>
void GitFree<git_reference>::operator()(git_reference* object) const;
template <>
void GitFree<git_reflog>::operator()(git_reflog* object) const;
template <>
void GitFree<git_remote>::operator()(git_remote* object) const;
template <>
void GitFree<git_repository>::operator()(git_repository* object) const;
template <>
void GitFree<git_revwalk>::operator()(git_revwalk* object) const;
template <>
void GitFree<git_signature>::operator()(git_signature* object) const;
template <>
void GitFree<git_tree>::operator()(git_tree* object) const;
template <>
void GitFree<git_worktree>::operator()(git_worktree* object) const;

template <class T>
using GitPtr = std::unique_ptr<T, GitFree<T>>;

using CommitPtr = GitPtr<git_commit>;
using ConfigPtr = GitPtr<git_config>;
using DiffPtr = GitPtr<git_diff>;
using IndexPtr = GitPtr<git_index>;
using ObjectPtr = GitPtr<git_object>;
using ReferencePtr = GitPtr<git_reference>;
using ReflogPtr = GitPtr<git_reflog>;
using RemotePtr = GitPtr<git_remote>;
using RepositoryPtr = GitPtr<git_repository>;
using RevwalkPtr = GitPtr<git_revwalk>;
using SignaturePtr = GitPtr<git_signature>;
using TreePtr = GitPtr<git_tree>;
using WorktreePtr = GitPtr<git_worktree>;

// The bytes of a git object id.
inline constexpr std::size_t OBJECT_ID_SIZE = 20;

// A git object id, owned by value.
struct ObjectId {
    std::array<std::uint8_t, OBJECT_ID_SIZE> bytes{};

    // 40 lower-case hexadecimal digits.
    std::string hex() const;
    // The first 7 of them.
    std::string short_hex() const;

    static ObjectId from(const git_oid& oid);
    // The id of 40 hexadecimal digits; none for any other text.
    static std::optional<ObjectId> from_hex(std::string_view hex);
    // Copies the id into libgit2's form.
    void to(git_oid& oid) const;

    friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

// A hash of an id for unordered containers: its first bytes, already uniformly spread.
struct ObjectIdHash {
    std::size_t operator()(const ObjectId& id) const {
        std::size_t hash;
        std::memcpy(&hash, id.bytes.data(), sizeof hash);
        return hash;
    }
};

// Initialises libgit2 once per process; every entry point that calls libgit2 calls this first.
void ensure_initialized();

}  // namespace tarvic::git
