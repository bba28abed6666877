// The limit of a diff's sides, the turns of big pairs and blob sizes read from headers.
#include "git/diff/big_sides.h"

#include <git2.h>

#include <condition_variable>
#include <mutex>

#include "git/diff/packed_blobs.h"
#include "git/repo.h"

namespace tarvic::git::diff {
namespace {

// The one big turn of the process.
struct Turns {
    // Guards `taken`, and is held only while that flag is read or changed, not for the length of a
    // turn.
    std::mutex mutex;
    std::condition_variable free;
    bool taken = false;
};

Turns& turns() {
    static Turns shared;
    return shared;
}

// An absent side is never over, and neither is one of exactly `limit` bytes.
bool over(std::optional<std::uint64_t> size, std::uint64_t limit) { return size && *size > limit; }

}  // namespace

bool past_limit(std::optional<std::uint64_t> old_size, std::optional<std::uint64_t> new_size) {
    return over(old_size, MAX_DIFF_SIZE) || over(new_size, MAX_DIFF_SIZE);
}

bool is_big_pair(std::optional<std::uint64_t> old_size, std::optional<std::uint64_t> new_size) {
    return over(old_size, BIG_SIDE) || over(new_size, BIG_SIDE);
}

BigPairTurn::BigPairTurn(bool big) : m_big(big) {
    if (!m_big) return;
    Turns& shared = turns();
    std::unique_lock<std::mutex> lock(shared.mutex);
    // The condition is checked again after each wake-up, since another thread may have taken the
    // turn first.
    shared.free.wait(lock, [&shared] { return !shared.taken; });
    // The flag outlives the lock, which ends with this constructor. A thread that asked for a
    // second big turn while holding one would wait for itself forever.
    shared.taken = true;
}

BigPairTurn::~BigPairTurn() {
    if (!m_big) return;
    Turns& shared = turns();
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.taken = false;
    }
    // One waiter is enough, as only one can take the turn; the mutex is already released, so it
    // need not wait for that.
    shared.free.notify_one();
}

std::optional<std::uint64_t> blob_size(const Repository& repository, PackedBlobs& packed,
                                       const ObjectId& id) {
    if (const auto size = packed.size(id)) return size;
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repository.get()) < 0) return std::nullopt;
    // The database handle is a counted reference that has to be released on every way out.
    const std::unique_ptr<git_odb, void (*)(git_odb*)> held(odb, git_odb_free);
    git_oid oid;
    id.to(oid);
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb, &oid) < 0 || type != GIT_OBJECT_BLOB) {
        return std::nullopt;
    }
    return size;
}

}  // namespace tarvic::git::diff
