// The entries of a pack read one after the other, as it arrived, only to find the first whose data
// does not inflate: libgit2's indexer reports such a pack with a sentence of its own ("error
// reading from the zlib stream"), and the reason zlib gave is found again here. And one entry of
// a whole pack read where libgit2's reader failed on it, often without a word ("an unknown error
// occurred", where its data runs into the pack's end), for the reason it cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvic::git {

class Inflater;

// Why a pack cut short inside its twelve-byte header cannot be read.
inline constexpr std::string_view PACK_HEADER_CUT = "the pack ends inside its header";

// zlib's message for the first entry of the pack `bytes` (a pack's bytes as far as they go) whose
// data fails to inflate; none where every entry there inflates, or where the bytes end or stop
// being a pack before one fails.
std::optional<std::string> first_inflate_failure(std::string_view bytes);

// The same, or "an entry holds fewer (or more) bytes than its header claims" for the first entry
// before it whose data inflates to another size than its header says: an allocation for a size
// no entry holds fails where the pack is read.
std::optional<std::string> first_entry_damage(std::string_view bytes);

// The header of the entry that `bytes` start with, read from as many of its bytes as have
// arrived: Short where they end before it does, Malformed where no pack holds such a header (type
// 0 or 5, a number past 64 bits); else its type (1 to 4 an object's, 6 and 7 a delta's), the size
// its data inflates to, an offset delta's distance back to its base or a reference delta's base
// id (20 bytes of `bytes`), and its length. A distance is not checked against the entry's place.
struct ArrivingHeader {
    enum class Read { Whole, Short, Malformed } read = Read::Short;
    int type = 0;
    std::uint64_t size = 0;
    std::uint64_t back = 0;
    std::string_view base_id;
    std::size_t length = 0;
};
ArrivingHeader arriving_header(std::string_view bytes);

// A delta entry's base: at an offset of the pack, or by its id (20 bytes).
struct EntryBase {
    std::optional<std::uint64_t> base_offset;
    std::optional<std::string_view> base_id;
};

// The header of the entry at `offset` of the whole pack `bytes` (its checksum last): its type (1
// to 4 an object's, 6 and 7 a delta's), the size its data inflates to, where its data starts, and
// a delta's base; none where the header runs into the checksum or is malformed. Nothing is
// inflated.
struct EntryHeader : EntryBase {
    int type = 0;
    std::uint64_t size = 0;
    std::uint64_t data = 0;
};
std::optional<EntryHeader> entry_header(std::string_view bytes, std::uint64_t offset);

// What reading the entry at `offset` of the whole pack `bytes` (its checksum last) finds: why
// its object cannot be made from it (PACK_HEADER_CUT where the pack ends before its entries do
// begin, "the pack ends inside an object" where its header or data runs into the pack's checksum,
// zlib's reason where its data does not inflate, "it holds fewer (or more) bytes than its header
// claims" where it inflates to another size, "its pack entry is malformed" for a header no pack
// holds); none where it reads whole, and then its header (a delta's base among it) and where its
// data's stream ends.
struct EntryCheck : EntryHeader {
    std::optional<std::string> damage;
    std::uint64_t end = 0;
};
EntryCheck check_entry(std::string_view bytes, std::uint64_t offset);

// check_entry for one entry after another, with one zlib stream: setting one up costs as much as
// inflating a small entry.
class EntryChecker {
  public:
    EntryChecker();
    ~EntryChecker();
    EntryChecker(const EntryChecker&) = delete;
    EntryChecker& operator=(const EntryChecker&) = delete;

    EntryCheck check(std::string_view bytes, std::uint64_t offset);

  private:
    std::unique_ptr<Inflater> m_inflater;
};

}  // namespace tarvic::git
