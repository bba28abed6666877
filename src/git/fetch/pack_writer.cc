// Entries are "<type and size as a varint><base: an offset varint or an id><zlib stream>" after a
// twelve-byte header ("PACK", version 2, the count); the pack ends with the SHA-1 of all before.
#include "git/fetch/pack_writer.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "git/objects/sha1.h"

namespace tarvic::git {
namespace {

constexpr std::size_t HAND_ON_BYTES = std::size_t{1} << 20;
// Bytes given on as they are go in pieces of this many at most.
constexpr std::size_t MAX_GIVEN_BYTES = std::size_t{8} << 20;
constexpr int WRITTEN_OFS_DELTA = 6;
constexpr int WRITTEN_REF_DELTA = 7;

// An offset delta's distance back to its base: seven bits a byte, high ones first, each byte
// after the first standing for one more than its bits (git's encoding).
std::string offset_distance(std::uint64_t back) {
    std::array<char, 10> bytes{};
    std::size_t at = bytes.size() - 1;
    bytes[at] = static_cast<char>(back & 0x7f);
    while ((back >>= 7) != 0) bytes[--at] = static_cast<char>(0x80 | (--back & 0x7f));
    return std::string(bytes.data() + at, bytes.size() - at);
}

}  // namespace

// An entry's header: its type in bits 4-6 of the first byte, its size four bits there and seven
// bits a byte after, low ones first, each byte but the last with its high bit set.
std::string pack_entry_header(int type, std::uint64_t size) {
    std::string header(1, static_cast<char>((type << 4) | (size & 15)));
    for (size >>= 4; size != 0; size >>= 7) {
        header.back() = static_cast<char>(header.back() | 0x80);
        header.push_back(static_cast<char>(size & 0x7f));
    }
    return header;
}

struct PackWriter::State {
    git_odb_writepack* writer;
    git_indexer_progress* stats;
    // What is gathered for the writer: `held` bytes of room for twice a piece.
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(2 * HAND_ON_BYTES);
    std::size_t held = 0;
    std::uint64_t written = 0;
    Sha1 checksum;
    z_stream deflater{};
    bool deflating = false;

    ~State() {
        if (deflating) deflateEnd(&deflater);
    }

    // Bytes written as they are: gathered up to a piece, or given on as they are where nothing is
    // gathered, a few pieces at a time.
    int add(std::string_view bytes) {
        while (!bytes.empty()) {
            if (held == 0 && bytes.size() >= HAND_ON_BYTES) {
                const std::size_t taken = std::min(bytes.size(), MAX_GIVEN_BYTES);
                if (const int code = give(bytes.substr(0, taken)); code < 0) return code;
                bytes.remove_prefix(taken);
                continue;
            }
            const std::size_t taken = std::min(bytes.size(), room());
            std::memcpy(buffer.get() + held, bytes.data(), taken);
            held += taken;
            bytes.remove_prefix(taken);
            if (const int code = hand_on_full(); code < 0) return code;
        }
        return 0;
    }

    std::size_t room() const { return 2 * HAND_ON_BYTES - held; }

    // What is gathered, given to the writer once it makes a piece.
    int hand_on_full() { return held >= HAND_ON_BYTES ? hand_on() : 0; }

    // What is gathered, given to the writer.
    int hand_on() {
        const int code = give({buffer.get(), held});
        held = 0;
        return code;
    }

    int give(std::string_view bytes) {
        checksum.update(bytes);
        written += bytes.size();
        return bytes.empty() ? 0 : writer->append(writer, bytes.data(), bytes.size(), stats);
    }

    int begin_deflating() {
        if (deflating ? deflateReset(&deflater) != Z_OK
                      : deflateInit(&deflater, Z_BEST_SPEED) != Z_OK) {
            git_error_set_oom();
            return GIT_ERROR;
        }
        deflating = true;
        return 0;
    }

    // Deflates `bytes` into what is gathered, the stream ended after them where `flush` is
    // Z_FINISH.
    int deflated(std::string_view bytes, int flush) {
        for (;;) {
            if (room() < HAND_ON_BYTES) {
                if (const int code = hand_on(); code < 0) return code;
            }
            const std::size_t give = std::min<std::size_t>(bytes.size(), UINT32_MAX);
            const bool last = give == bytes.size();
            deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
            deflater.avail_in = static_cast<uInt>(give);
            deflater.next_out = reinterpret_cast<Bytef*>(buffer.get() + held);
            deflater.avail_out = static_cast<uInt>(room());
            const int code = deflate(&deflater, last ? flush : Z_NO_FLUSH);
            bytes.remove_prefix(give - deflater.avail_in);
            held = 2 * HAND_ON_BYTES - deflater.avail_out;
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                git_error_set_str(GIT_ERROR_ZLIB, "failed to deflate an object");
                return GIT_ERROR;
            }
            // Done once every byte is taken and zlib had room left (or, finishing, the stream
            // ended).
            if (flush == Z_FINISH ? code == Z_STREAM_END
                                  : bytes.empty() && deflater.avail_out != 0) {
                return hand_on_full();
            }
        }
    }
};

PackWriter::PackWriter(git_odb_writepack* writer, git_indexer_progress* stats, std::uint32_t count)
    : m_state(std::make_unique<State>()) {
    m_state->writer = writer;
    m_state->stats = stats;
    char* const header = m_state->buffer.get();
    std::memcpy(header, "PACK\0\0\0\2", 8);
    for (int at = 0; at < 4; ++at) header[8 + at] = static_cast<char>(count >> (24 - 8 * at));
    m_state->held = 12;
}

PackWriter::~PackWriter() = default;

std::uint64_t PackWriter::offset() const { return m_state->written + m_state->held; }

int PackWriter::stored(std::string_view entry) { return m_state->add(entry); }

int PackWriter::delta_at(std::uint64_t base, std::uint64_t size, std::string_view stream) {
    const std::uint64_t at = offset();
    if (const int code =
            m_state->add(pack_entry_header(WRITTEN_OFS_DELTA, size) + offset_distance(at - base));
        code < 0) {
        return code;
    }
    return m_state->add(stream);
}

int PackWriter::delta_on(const ObjectId& base, std::uint64_t size, std::string_view stream) {
    std::string header = pack_entry_header(WRITTEN_REF_DELTA, size);
    header.append(reinterpret_cast<const char*>(base.bytes.data()), base.bytes.size());
    if (const int code = m_state->add(header); code < 0) return code;
    return m_state->add(stream);
}

int PackWriter::whole(int type, std::string_view bytes) {
    if (const int code = begin_whole(type, bytes.size()); code < 0) return code;
    if (const int code = more(bytes); code < 0) return code;
    return end_whole();
}

int PackWriter::begin_whole(int type, std::uint64_t size) {
    if (const int code = m_state->add(pack_entry_header(type, size)); code < 0) return code;
    return m_state->begin_deflating();
}

int PackWriter::more(std::string_view piece) { return m_state->deflated(piece, Z_NO_FLUSH); }

int PackWriter::end_whole() { return m_state->deflated({}, Z_FINISH); }

int PackWriter::finish() {
    if (const int code = m_state->hand_on(); code < 0) return code;
    const auto sum = m_state->checksum.finish();
    const int code =
        m_state->writer->append(m_state->writer, sum.data(), sum.size(), m_state->stats);
    if (code < 0) return code;
    return m_state->writer->commit(m_state->writer, m_state->stats);
}

}  // namespace tarvic::git
