// Reading one loose object file ("objects/xx/…": a zlib stream of "<type> <size>\0<content>")
// strictly, so that a file cut short, altered or written wrongly is named damaged instead of
// being read as far as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/handles.h"

namespace tarvic::git {

// The object kinds a loose file can hold, numbered as libgit2 numbers them.
enum class LooseType { Commit = 1, Tree = 2, Blob = 3, Tag = 4 };

// Why a loose file is not the object it is named after: the text shown in parentheses after
// "object {id} is damaged".
struct LooseDamage {
    std::string reason;
};

// Where the content of an object goes: `allocate` is asked once, for the size the header
// claims, and returns room for that many bytes (or null when it cannot).
struct LooseSink {
    void* (*allocate)(void* context, std::size_t size) = nullptr;
    void* context = nullptr;
};

struct LooseHeader {
    LooseType type = LooseType::Blob;
    std::size_t size = 0;
};

// The type and content size of the object whose file holds `file`, the content written to the
// sink's room. The whole stream is read and checked: it must end, with nothing after it; it
// must make exactly the bytes its header claims; and its header and content must hash to `id`.
// Damage is named in the order the stream meets it, the bytes made before a fault judged before
// the fault, so that a file gives one reason however it is read. A sink whose allocation fails
// ends the read with "out of memory".
[[nodiscard]] Result<LooseHeader, LooseDamage> read_loose_object(std::string_view file,
                                                                 const ObjectId& id,
                                                                 const LooseSink& sink);

// Where a reader in pieces puts the content of an object: `start` is told the header before any
// content is made, `room` asked for room for the next bytes (at most `left`, what the header
// still claims, and at least one byte), and `made` told how many bytes the last room received.
// `start` and `made` may end the read with a damage of their own.
class LooseTarget {
  public:
    virtual ~LooseTarget() = default;
    virtual Result<void, LooseDamage> start(const LooseHeader& header) = 0;
    virtual std::span<unsigned char> room(std::size_t left) = 0;
    virtual Result<void, LooseDamage> made(std::size_t count) = 0;
};

// read_loose_object for a file given piece by piece, the content hashed as it is made and put
// where `target` says, so that nothing holds the object whole unless the target does. The same
// rules, the same reasons.
class LooseObjectReader {
  public:
    // For a file of `file_size` bytes filed under `id`.
    LooseObjectReader(std::uint64_t file_size, const ObjectId& id, LooseTarget& target);
    ~LooseObjectReader();
    LooseObjectReader(const LooseObjectReader&) = delete;
    LooseObjectReader& operator=(const LooseObjectReader&) = delete;

    // Takes the file's next piece (an empty one: the file has ended there): the header once the
    // whole file is read and the object checked, none while more of the file is needed, or why
    // the file is damaged. A piece is only read during the call.
    [[nodiscard]] Result<std::optional<LooseHeader>, LooseDamage> feed(std::string_view piece);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The same, the content kept in a string (tests, fuzzing).
struct LooseObject {
    LooseType type = LooseType::Blob;
    std::string content;
};
[[nodiscard]] Result<LooseObject, LooseDamage> read_loose_object(std::string_view file,
                                                                 const ObjectId& id);

// The header of a loose object file, read as far as it goes and no further: its stream is
// inflated piece by piece only until the header's end (and the few bytes inflated with it), and
// held to the same rules as in `read_loose_object`: a corrupt stream, one that ends first, a
// header without its end, an unknown type, a malformed size, content beyond the size claimed in
// what was inflated, or a size no stream of the file's size can make are damage. Nothing is
// made for the content, whatever size the header claims.
class LooseHeaderReader {
  public:
    // For a file of `file_size` bytes.
    explicit LooseHeaderReader(std::uint64_t file_size);
    ~LooseHeaderReader();
    LooseHeaderReader(const LooseHeaderReader&) = delete;
    LooseHeaderReader& operator=(const LooseHeaderReader&) = delete;

    // Takes the file's next piece (an empty one: the file has ended there): the header once it
    // is read, none while more of the file is needed, or why the file is damaged. A piece is
    // only read during the call.
    [[nodiscard]] Result<std::optional<LooseHeader>, LooseDamage> feed(std::string_view piece);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The header of the loose object file `file`, read whole in one piece (tests, fuzzing).
[[nodiscard]] Result<LooseHeader, LooseDamage> read_loose_header(std::string_view file);

// The name of the type as a header spells it.
std::string_view loose_type_name(LooseType type);

}  // namespace tarvic::git
