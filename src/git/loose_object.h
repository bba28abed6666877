// Reading one loose object file ("objects/xx/…": a zlib stream of "<type> <size>\0<content>")
// strictly, so that a file cut short, altered or written wrongly is named damaged instead of
// being read as far as it goes.
#pragma once

#include <cstddef>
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
// A sink whose allocation fails ends the read with "out of memory".
[[nodiscard]] Result<LooseHeader, LooseDamage> read_loose_object(std::string_view file,
                                                                 const ObjectId& id,
                                                                 const LooseSink& sink);

// The same, the content kept in a string (tests, fuzzing).
struct LooseObject {
    LooseType type = LooseType::Blob;
    std::string content;
};
[[nodiscard]] Result<LooseObject, LooseDamage> read_loose_object(std::string_view file,
                                                                 const ObjectId& id);

// The name of the type as a header spells it.
std::string_view loose_type_name(LooseType type);

}  // namespace tarvic::git
