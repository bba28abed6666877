// The deleters of the libgit2 owners, object ids and the library's one-time initialisation.
#include "git/handles.h"

#include <git2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/sanitizers.h"

#if defined(TARVIC_ADDRESS_SANITIZER)
#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace tarvic::git {

// clang-format off
template <> void GitFree<git_commit>::operator()(git_commit* object) const { git_commit_free(object); }
template <> void GitFree<git_config>::operator()(git_config* object) const { git_config_free(object); }
template <> void GitFree<git_diff>::operator()(git_diff* object) const { git_diff_free(object); }
template <> void GitFree<git_index>::operator()(git_index* object) const { git_index_free(object); }
template <> void GitFree<git_object>::operator()(git_object* object) const { git_object_free(object); }
template <> void GitFree<git_reference>::operator()(git_reference* object) const { git_reference_free(object); }
template <> void GitFree<git_reflog>::operator()(git_reflog* object) const { git_reflog_free(object); }
template <> void GitFree<git_remote>::operator()(git_remote* object) const { git_remote_free(object); }
template <> void GitFree<git_repository>::operator()(git_repository* object) const { git_repository_free(object); }
template <> void GitFree<git_revwalk>::operator()(git_revwalk* object) const { git_revwalk_free(object); }
template <> void GitFree<git_signature>::operator()(git_signature* object) const { git_signature_free(object); }
template <> void GitFree<git_tree>::operator()(git_tree* object) const { git_tree_free(object); }
template <> void GitFree<git_worktree>::operator()(git_worktree* object) const { git_worktree_free(object); }
// clang-format on

static_assert(sizeof(git_oid::id) == sizeof(ObjectId::bytes));

std::string ObjectId::hex() const {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (std::uint8_t byte : bytes) {
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0xF];
    }
    return out;
}

std::string ObjectId::short_hex() const { return hex().substr(0, 7); }

ObjectId ObjectId::from(const git_oid& oid) {
    ObjectId id;
    std::memcpy(id.bytes.data(), oid.id, id.bytes.size());
    return id;
}

std::optional<ObjectId> ObjectId::from_hex(std::string_view hex) {
    if (hex.size() != 2 * sizeof(git_oid::id)) return std::nullopt;
    git_oid oid;
    if (git_oid_fromstrn(&oid, hex.data(), hex.size()) < 0) return std::nullopt;
    return from(oid);
}

void ObjectId::to(git_oid& oid) const { std::memcpy(oid.id, bytes.data(), bytes.size()); }

#if defined(TARVIC_ADDRESS_SANITIZER)
// libgit2 1.5 does not free pcre2's match data when a regular expression of a configuration
// look-up does not match (every remote look-up runs some); later releases do. The sanitizer
// builds exempt that match data from the leak check where pcre2 makes it: this definition (the
// program exports it, so libgit2 calls it) marks each block it gets from pcre2's own. (Exempting
// the blocks by a suppression instead would have the check read the debug information of the
// whole program, to match each leak's stack against it, in every process that looks up a
// remote.)
extern "C" [[gnu::visibility("default")]] void* pcre2_match_data_create_8(std::uint32_t pairs,
                                                                          void* context) {
    using Create = void* (*)(std::uint32_t, void*);
    static const Create create = [] {
        void* library = ::dlopen("libpcre2-8.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        void* symbol = library ? ::dlsym(library, "pcre2_match_data_create_8") : nullptr;
        if (symbol == nullptr) std::abort();
        return reinterpret_cast<Create>(symbol);
    }();
    void* data = create(pairs, context);
    if (data != nullptr) __lsan_ignore_object(data);
    return data;
}
// Blocks a default suppression exempts are not reported either: a command's standard error stays
// its own.
//
// The leak check does not scan the thread storage of the libraries loaded at run time (libgit2's
// and libcurl's dependencies: Kerberos, GnuTLS, p11-kit). It finds those blocks by a guess that
// misses with this C library: glibc takes each block from malloc, and a block that malloc places
// 16 bytes past a page boundary is taken for one with a header before it, whose bytes (the
// sanitizer's own chunk header) give a range into unmapped memory, on which the check's thread
// scan dies at the process's exit ("Tracer caught signal 11"). Where the block lands depends on
// every allocation before it, so a change anywhere could make some test process crash (one layout
// in 128 for GnuTLS's 16-byte block, which every process that loads libcurl makes). Scanning less
// can only report more, never hide a leak: a block reachable only from there would be reported.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0:intercept_tls_get_addr=0";
}
#endif

namespace {

// The span of a pack libgit2 maps at a time, and how much it keeps mapped in all before it lets
// go of windows it is not reading.
constexpr std::size_t PACK_WINDOW = std::size_t{16} << 20;
constexpr std::size_t PACK_MAPPED_LIMIT = std::size_t{32} << 20;

}  // namespace

void ensure_initialized() {
    // Never shut down: handles may still be dropped while the process exits.
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // Objects are read as git reads them, without hashing each again to check its id.
        git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
        // Trees of a few hundred entries stay in the object cache (4 KiB by default), as a
        // status report walks the same trees several times.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, std::size_t{1} << 20);
        // A blob libgit2 checks out is held whole; the pack it reads it from is mapped a window
        // at a time, and windows it is done with are let go once they map more than the limit,
        // so that a big file costs its size once rather than again for its mapped pack entry
        // (libgit2 maps up to 1 GiB a window and 8 GiB in all otherwise).
        git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, PACK_WINDOW);
        git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, PACK_MAPPED_LIMIT);
    });
}

}  // namespace tarvic::git
