// Loose object files made in the tests of the loose object reader: bytes deflated as git writes
// them, the id of an object's bytes, and large blobs written a piece at a time.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "git/handles.h"
#include "git/objects/sha1.h"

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

// Replaces the (read-only) object file with `bytes`.
inline void rewrite(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The id of the object whose header and content are `bytes`.
inline ObjectId id_of(const std::string& bytes) {
    ObjectId id;
    const auto sum = sha1(bytes);
    std::copy(sum.begin(), sum.end(), id.bytes.begin());
    return id;
}

// A loose blob of `size` bytes written into `objects` a piece at a time, as git would write it;
// its id. `next` gives the bytes from `done` on, as many as it likes (those past `size` unused).
inline ObjectId write_loose_blob(const std::filesystem::path& objects, std::uint64_t size,
                                 const std::function<std::string_view(std::uint64_t done)>& next) {
    const std::filesystem::path temporary = objects / "large.tmp";
    std::ofstream out(temporary, std::ios::binary);
    Sha1 hash;
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) return {};
    std::string made(1 << 16, '\0');
    const auto deflate_all = [&](std::string_view bytes, int flush) {
        hash.update(bytes);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream.avail_in = static_cast<uInt>(bytes.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(made.data());
            stream.avail_out = static_cast<uInt>(made.size());
            deflate(&stream, flush);
            out.write(made.data(), static_cast<std::streamsize>(made.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    deflate_all("blob " + std::to_string(size) + std::string(1, '\0'),
                size == 0 ? Z_FINISH : Z_NO_FLUSH);
    for (std::uint64_t done = 0; done < size;) {
        const std::string_view part = next(done).substr(0, size - done);
        if (part.empty()) {
            deflateEnd(&stream);
            return {};
        }
        done += part.size();
        deflate_all(part, done == size ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd(&stream);
    out.close();
    const ObjectId id{hash.finish()};
    const std::string hex = id.hex();
    std::filesystem::create_directories(objects / hex.substr(0, 2));
    std::filesystem::rename(temporary, objects / hex.substr(0, 2) / hex.substr(2));
    return id;
}

}  // namespace tarvic::git::testing
