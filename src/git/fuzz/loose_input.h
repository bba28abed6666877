// The body of the fuzz target of the loose object reader, shared with the test that replays its
// corpus: any bytes as a loose object file, read under the id their inflated bytes hash to. What
// the reader accepts must be what zlib makes of the whole file, and what zlib makes of the whole
// file, when it is a well-formed object, must be accepted. The header alone is read as well.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "git/objects/loose_object.h"
#include "git/objects/sha1.h"

namespace tarvic::git::fuzz {

// What zlib inflates of the whole of `file` as one stream, if it is one stream and nothing more
// (and makes at most a MiB).
inline std::optional<std::string> inflated_whole(std::string_view file) {
    constexpr std::size_t MAX_MADE = std::size_t{1} << 20;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    stream.avail_in = static_cast<uInt>(file.size());
    // Made once: a MiB cleared for every input slowed the fuzzer forty times.
    thread_local std::string room(MAX_MADE + 1, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(room.data());
    stream.avail_out = static_cast<uInt>(room.size());
    const int code = inflate(&stream, Z_FINISH);
    const bool whole = code == Z_STREAM_END && stream.avail_in == 0 && stream.total_out <= MAX_MADE;
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
    return room.substr(0, stream.total_out);
}

// Whether `bytes` is "<type> <size>\0<content>" with a known type, the size in plain decimal
// and equal to the content's.
inline bool well_formed_object(std::string_view bytes) {
    const std::size_t nul = bytes.find('\0');
    const std::size_t space = bytes.find(' ');
    if (nul == std::string_view::npos || space == std::string_view::npos || space > nul) {
        return false;
    }
    const std::string_view type = bytes.substr(0, space);
    const std::string_view digits = bytes.substr(space + 1, nul - space - 1);
    if (type != "commit" && type != "tree" && type != "blob" && type != "tag") return false;
    if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0') ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    return std::stoull(std::string(digits)) == bytes.size() - nul - 1;
}

// The first bytes zlib inflates of `file` (at most 64), as far as it gets.
inline std::string inflated_start(std::string_view file) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    stream.avail_in = static_cast<uInt>(file.size());
    std::string made(64, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(made.data());
    stream.avail_out = static_cast<uInt>(made.size());
    (void)inflate(&stream, Z_SYNC_FLUSH);
    made.resize(stream.total_out);
    inflateEnd(&stream);
    return made;
}

// A piece size of 1 to `limit` bytes that changes with every byte of `file`: a valid stream's
// first bytes are nearly fixed, so that the fuzzer cuts its inputs at every place.
inline std::size_t piece_size(std::string_view file, std::size_t limit) {
    std::size_t sum = file.size();
    for (const char c : file) sum += static_cast<unsigned char>(c);
    return 1 + sum % limit;
}

// Whether two reads end alike: the same damage, or both none.
template <typename T>
bool same_damage(const Result<T, LooseDamage>& one, const Result<T, LooseDamage>& other) {
    if (one.ok() || other.ok()) return one.ok() == other.ok();
    return one.error().reason == other.error().reason;
}

// The header of `file` read in pieces of `piece` bytes.
inline Result<LooseHeader, LooseDamage> header_in_pieces(std::string_view file, std::size_t piece) {
    LooseHeaderReader reader(file.size());
    for (std::size_t at = 0; at < file.size(); at += piece) {
        if (auto header = TRY(reader.feed(file.substr(at, piece)))) return *header;
    }
    return *TRY(reader.feed({}));
}

inline std::string header_text(const LooseHeader& header) {
    return std::string(loose_type_name(header.type)) + " " + std::to_string(header.size) +
           std::string(1, '\0');
}

// The header reader, given the file whole and in small pieces: it reads the file alike however
// it is cut; it accepts every object the whole reader accepts, with its type and size; what it
// accepts is the header zlib makes of the file's start; and what it refuses the whole reader
// refuses too, for the same reason.
inline std::string check_header_reader(std::string_view file,
                                       const Result<LooseObject, LooseDamage>& read) {
    const auto whole = header_in_pieces(file, file.size() + 1);
    const auto pieces = header_in_pieces(file, piece_size(file, 16));
    if (!same_damage(whole, pieces)) return "the header read otherwise in pieces";
    for (const auto& header : {whole, pieces}) {
        if (!header.ok()) {
            if (read.ok())
                return "a header refused of an object read whole: " + header.error().reason;
            if (header.error().reason != read.error().reason) {
                return "another damage of the header alone: " + header.error().reason;
            }
            continue;
        }
        if (read.ok() && (header->type != read->type || header->size != read->content.size())) {
            return "a header read otherwise than the whole object";
        }
        if (!inflated_start(file).starts_with(header_text(*header))) {
            return "a header read otherwise than zlib makes it";
        }
    }
    return {};
}

// The object of `file` read in pieces of `piece` bytes into rooms of `room` bytes at most.
inline Result<LooseObject, LooseDamage> object_in_pieces(std::string_view file, const ObjectId& id,
                                                         std::size_t piece, std::size_t room) {
    class Pieces : public LooseTarget {
      public:
        explicit Pieces(std::size_t room) : m_room(room) {}
        Result<void, LooseDamage> start(const LooseHeader& header) override {
            m_object.type = header.type;
            return Ok{};
        }
        std::span<unsigned char> room(std::size_t left) override {
            m_piece.resize(std::min(left, m_room));
            return {reinterpret_cast<unsigned char*>(m_piece.data()), m_piece.size()};
        }
        Result<void, LooseDamage> made(std::size_t count) override {
            m_object.content.append(m_piece, 0, count);
            return Ok{};
        }
        LooseObject m_object;

      private:
        std::size_t m_room;
        std::string m_piece;
    } target(room);
    LooseObjectReader reader(file.size(), id, target);
    for (std::size_t at = 0; at < file.size(); at += piece) {
        if (TRY(reader.feed(file.substr(at, piece)))) return target.m_object;
    }
    TRY(reader.feed({}));
    return target.m_object;
}

// The reader in pieces, given the file and the room in small pieces: the same object, or the
// same damage, as the whole reader.
inline std::string check_pieces(std::string_view file, const ObjectId& id,
                                const Result<LooseObject, LooseDamage>& read) {
    for (const std::size_t piece : {piece_size(file, 32), piece_size(file, 3)}) {
        const auto pieces = object_in_pieces(file, id, piece, 1 + file.size() % 7);
        if (pieces.ok() != read.ok()) return "the reader in pieces and the whole reader disagree";
        if (!same_damage(pieces, read)) return "another damage in pieces: " + pieces.error().reason;
        if (read.ok() && (pieces->type != read->type || pieces->content != read->content)) {
            return "an object read otherwise in pieces";
        }
    }
    return {};
}

inline std::string run_loose_object_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> whole = inflated_whole(file);
    ObjectId id;
    if (whole) {
        const auto sum = sha1(*whole);
        std::copy(sum.begin(), sum.end(), id.bytes.begin());
    }
    const auto read = read_loose_object(file, id);
    if (std::string broken = check_header_reader(file, read); !broken.empty()) return broken;
    if (std::string broken = check_pieces(file, id, read); !broken.empty()) return broken;
    if (!read.ok()) {
        if (whole && well_formed_object(*whole))
            return "a whole object refused: " + read.error().reason;
        return {};
    }
    if (!whole) return "an object accepted from what is not one whole zlib stream";
    if (*whole != header_text({read->type, read->content.size()}) + read->content) {
        return "an object read otherwise than zlib makes it";
    }
    return {};
}

}  // namespace tarvic::git::fuzz
