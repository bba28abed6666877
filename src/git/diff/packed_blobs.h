// Blobs read straight from a repository's pack files, keeping each object a delta chain makes on
// the way. git packs the versions of a file (and files alike) as chains of up to fifty deltas;
// libgit2 applies the whole chain again for every object it reads from one, which makes reading
// a few hundred blobs of one chain cost as much as a whole status. Here every object of a chain is
// made once and kept, as git itself keeps delta bases. Each blob read is checked against its id;
// whatever is not found or not as expected is left to the caller to read some other way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/handles.h"

namespace tarvic::git::diff {

class PackedBlobs {
  public:
    // The packs of the object directory `objects` ("objects/pack/*.idx" with their packs), opened
    // at the first read.
    explicit PackedBlobs(std::filesystem::path objects);
    ~PackedBlobs();
    PackedBlobs(const PackedBlobs&) = delete;
    PackedBlobs& operator=(const PackedBlobs&) = delete;

    // The content of the blob `id`; null where no pack holds it or it cannot be read as it should
    // be. Safe to call from several threads.
    std::shared_ptr<const std::string_view> read(const ObjectId& id);

  private:
    struct Pack;
    struct Made {
        int type = 0;
        std::string_view bytes;
    };
    // The objects kept, by pack and offset, with the memory their bytes lie in: a few large blocks
    // freed together when the last reader lets the generation go.
    struct Generation;
    struct Room;

    void open_packs();
    // The object at `offset` and the generation whose memory holds it.
    std::optional<Made> unpack(std::size_t pack, std::uint64_t offset,
                               std::shared_ptr<Generation>& generation);
    void keep(std::size_t pack, const std::shared_ptr<Generation>& generation,
              const std::vector<std::pair<std::uint64_t, Made>>& made, Room& room);

    std::filesystem::path m_objects;
    std::once_flag m_opened;
    std::vector<std::unique_ptr<Pack>> m_packs;
    // The generation objects are kept in, shared under the mutex.
    std::mutex m_mutex;
    std::shared_ptr<Generation> m_generation;
};

}  // namespace tarvic::git::diff
