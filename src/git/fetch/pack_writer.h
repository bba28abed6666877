// A pack written entry by entry into a pack writer of libgit2's object database (a fetch's, which
// indexes what it takes as a fetched pack): entries copied as another pack stores them, deltas
// named by their base's place in this pack or its id, and objects deflated whole (given whole or
// in pieces), then the pack's checksum. The writer is given the bytes in pieces of a mebibyte or
// more (libgit2's indexer maps and unmaps the pack it writes again on every piece it is given)
// and of a few at most (each is mapped whole), so that a large entry is never held whole here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "git/handles.h"

struct git_indexer_progress;
struct git_odb_writepack;

namespace tarvic::git {

// An entry's header: its type (1-4 an object's, 6 and 7 a delta's) and the size its data
// inflates to.
std::string pack_entry_header(int type, std::uint64_t size);

class PackWriter {
  public:
    // A pack of `count` entries written into `writer`, its progress told in `stats`.
    PackWriter(git_odb_writepack* writer, git_indexer_progress* stats, std::uint32_t count);
    ~PackWriter();
    PackWriter(const PackWriter&) = delete;
    PackWriter& operator=(const PackWriter&) = delete;

    // Where the next entry starts.
    std::uint64_t offset() const;

    // An entry as another pack stores it whole (1 commit, 2 tree, 3 blob, 4 tag): its header
    // and its stream, copied (given whole, or in pieces one call each). Each of these returns
    // libgit2's code.
    int stored(std::string_view entry);

    // A delta whose data inflates to `size` bytes, its stream `stream` copied, on the entry this
    // pack holds at `base` (written before it).
    int delta_at(std::uint64_t base, std::uint64_t size, std::string_view stream);

    // The same on the object `base`, which this pack holds anywhere.
    int delta_on(const ObjectId& base, std::uint64_t size, std::string_view stream);

    // An object whole, of the type numbered `type`, deflated here.
    int whole(int type, std::string_view bytes);

    // The same for an object of `size` bytes given in pieces: its header, then each piece
    // deflated as it comes (`more`), then the end of its stream (`end_whole`, once the pieces made
    // `size` bytes). Nothing else is written in between.
    int begin_whole(int type, std::uint64_t size);
    int more(std::string_view piece);
    int end_whole();

    // The checksum written after the entries, and the pack handed to the writer whole.
    int finish();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tarvic::git
