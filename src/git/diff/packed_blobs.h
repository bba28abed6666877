// Blobs read straight from a repository's pack files, keeping each object a delta chain makes on
// the way. git packs the versions of a file (and files alike) as chains of up to fifty deltas;
// libgit2 applies the whole chain again for every object it reads from one, which makes reading
// a few hundred blobs of one chain cost as much as a whole status. Here the objects a chain makes
// are kept, as git itself keeps delta bases, while the kept ones take little memory; past that,
// each base is freed once the next object is made from it, and a read whose objects would take
// more than a bound in all is left to the caller. Each blob is checked against its id (once
// while it is kept); whatever is not found or not as expected is left to the caller to read some
// other way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/diff/workers.h"
#include "git/handles.h"

namespace tarvic::git::diff {

class PackedBlobs {
  public:
    // The packs of the object directory `objects` ("objects/pack/*.idx" with their packs), opened
    // at the first read.
    explicit PackedBlobs(std::filesystem::path objects);
    // The one pack whose index and pack files hold these bytes (for checking the reader on bytes
    // of any kind).
    PackedBlobs(std::string index, std::string pack);
    ~PackedBlobs();
    PackedBlobs(const PackedBlobs&) = delete;
    PackedBlobs& operator=(const PackedBlobs&) = delete;

    // The content of the blob `id`; null where no pack holds it or it cannot be read as it should
    // be. Safe to call from several threads.
    std::shared_ptr<const std::string_view> read(const ObjectId& id);

    // The size of the blob `id` as its pack entry's header (a delta's: its data's start) gives
    // it, nothing more read; none where no pack holds it or its entry is not a blob or a delta.
    // Safe to call from several threads.
    std::optional<std::uint64_t> size(const ObjectId& id);

    // Whether objects read now will still be kept for the reads after them: those kept so far
    // take less than half the memory kept at most.
    bool has_room();
    // The number of objects kept.
    std::size_t kept();

  private:
    struct Pack;
    struct Made {
        int type = 0;
        std::string_view bytes;
        // The id its bytes were found to hash to, once read as a blob: hashed once, not at
        // every read.
        std::optional<ObjectId> blob_of;
    };
    // Memory handed out front to back, freed all at once.
    class Arena;
    // The objects kept, by pack and offset, with the arena their bytes lie in, freed together
    // when the last reader lets the cache go.
    class DeltaBaseCache;

    // The entries of one read, what it made, and the memory it made it in.
    struct Chain;
    struct Unpacked;
    class ReadMemory;

    static std::unique_ptr<Pack> checked(std::unique_ptr<Pack> pack);
    void open_packs();
    std::optional<Chain> chain_of(std::size_t pack, std::uint64_t offset);
    // The object at `offset` in `pack`; none where it cannot be made within the memory a read
    // may take.
    std::optional<Unpacked> unpack(std::size_t pack, std::uint64_t offset);
    // Whether `made`, the object at `offset` in `pack` kept by `cache`, is the blob `id`.
    bool is_blob(const ObjectId& id, std::size_t pack, std::uint64_t offset, const Made& made,
                 DeltaBaseCache& cache);
    void keep(std::size_t pack, const std::shared_ptr<DeltaBaseCache>& cache,
              const std::vector<std::pair<std::uint64_t, Made>>& made, ReadMemory& memory);

    std::filesystem::path m_objects;
    std::once_flag m_opened;
    std::vector<std::unique_ptr<Pack>> m_packs;
    // The cache objects are kept in, shared under the mutex.
    std::mutex m_mutex;
    std::shared_ptr<DeltaBaseCache> m_cache;
};

// Reads blobs into packed blobs ahead of their use, on the workers, until it has read them all,
// the packed blobs have no room left for them, or it is stopped (when dropped at the latest).
// Blobs it is still reading when they are needed are read there too.
class ReadAhead {
  public:
    ReadAhead(std::shared_ptr<PackedBlobs> packed, Workers& workers);
    ~ReadAhead() { stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts reading the blobs `ids`, neighbours together (they tend to share their delta
    // chains); once only, and not once stopped.
    void start(std::vector<ObjectId> ids);
    // Waits until the reading has ended.
    void finish();
    // Ends the reading: no blob is begun from now on; waits for those begun.
    void stop();

  private:
    void read();
    std::vector<std::shared_ptr<Job>> take_jobs(bool stop);

    std::shared_ptr<PackedBlobs> m_packed;
    Workers& m_workers;
    std::vector<ObjectId> m_ids;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Job>> m_jobs;
};

}  // namespace tarvic::git::diff
