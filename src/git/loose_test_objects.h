// Loose object files made in the tests of the loose object reader: bytes deflated as git writes
// them, and the id of an object's bytes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <string>

#include "git/handles.h"
#include "git/sha1.h"

namespace tarvic::git::testing {

inline std::string deflated(const std::string& bytes, int level = Z_DEFAULT_COMPRESSION) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  level) != Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

// The id of the object whose header and content are `bytes`.
inline ObjectId id_of(const std::string& bytes) {
    ObjectId id;
    const auto sum = sha1(bytes);
    std::copy(sum.begin(), sum.end(), id.bytes.begin());
    return id;
}

}  // namespace tarvic::git::testing
