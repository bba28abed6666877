// One zlib stream inflating stream after stream (each reader keeps one and starts it again for
// the next: setting one up costs as much as inflating a small object), its input handed to zlib
// in pieces zlib can count.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tarvic::git {

class Inflater {
  public:
    // Whether zlib computes and compares the checksum of what a stream makes (after its data):
    // skipped by a reader that checks what it makes against an object id anyway, which saves a
    // pass over every byte. A stream's two header bytes are checked either way.
    enum class Checksum { Checked, Skipped };

    // zlib decodes the last bytes of its output one at a time where it has less room left than
    // its longest match: room this much larger than a stream makes lets it decode at full speed.
    static constexpr std::size_t ROOM = 258;

    explicit Inflater(Checksum checksum = Checksum::Checked)
        : m_skips(checksum == Checksum::Skipped) {
        m_ready = inflateInit2(&m_stream, m_skips ? -MAX_WBITS : MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (m_ready) inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Whether zlib set the stream up (it allocates).
    bool ready() const { return m_ready; }

    // Begins the next stream, its bytes `input` on (as far as they go); false where the stream is
    // not ready or, its checksum skipped, `input` does not start as git writes a stream.
    bool start(std::string_view input) {
        if (m_skips && !is_stream_start(input)) return false;
        if (!m_ready || inflateReset(&m_stream) != Z_OK) return false;
        m_ended = false;
        m_failure = Z_OK;
        give(m_skips ? input.substr(2) : input);
        return true;
    }

    // The next bytes of the stream, read once those given before are spent.
    void give(std::string_view input) {
        m_stream.avail_in = 0;
        m_input = input;
    }

    // Inflates into `out` until its `room` is full, the stream ends, the bytes given are spent
    // or zlib fails (see failure): the bytes made.
    std::size_t fill(void* out, std::size_t room);

    // Inflates the whole stream into `out` at once, where it has `room` for all it makes (zlib
    // then keeps no window of it): whether the stream ended there (total_out tells its size).
    bool finish(void* out, std::size_t room) {
        take_input();
        m_stream.next_out = static_cast<Bytef*>(out);
        m_stream.avail_out = static_cast<uInt>(std::min<std::size_t>(room, MAX_PIECE));
        m_ended = inflate(&m_stream, Z_FINISH) == Z_STREAM_END;
        return m_ended;
    }

    bool ended() const { return m_ended; }
    // zlib's code for what stopped fill short of its room (Z_DATA_ERROR, Z_NEED_DICT,
    // Z_MEM_ERROR, Z_STREAM_ERROR), and its message (none where it has none); Z_OK where nothing
    // failed.
    int failure() const { return m_failure; }
    const char* message() const { return m_stream.msg; }
    // The bytes given and not taken by the stream.
    std::size_t input_left() const { return m_stream.avail_in + m_input.size(); }
    // The bytes the stream made since it started.
    std::uint64_t total_out() const { return m_stream.total_out; }

  private:
    static constexpr std::size_t MAX_PIECE = std::numeric_limits<uInt>::max();

    // Whether `input` starts with the two bytes git writes before deflated data: deflate, no
    // preset dictionary, a valid check.
    static bool is_stream_start(std::string_view input) {
        constexpr unsigned DEFLATE = 8;
        constexpr unsigned PRESET_DICTIONARY = 0x20;
        if (input.size() < 2) return false;
        const unsigned first = static_cast<unsigned char>(input[0]);
        const unsigned second = static_cast<unsigned char>(input[1]);
        return (first & 0x0f) == DEFLATE && (second & PRESET_DICTIONARY) == 0 &&
               ((first << 8) | second) % 31 == 0;
    }

    // Hands zlib the next piece of the input where it has taken all it had.
    void take_input() {
        if (m_stream.avail_in != 0 || m_input.empty()) return;
        const std::size_t piece = std::min(m_input.size(), MAX_PIECE);
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_input.data()));
        m_stream.avail_in = static_cast<uInt>(piece);
        m_input.remove_prefix(piece);
    }

    z_stream m_stream{};
    bool m_skips;
    bool m_ready = false;
    bool m_ended = false;
    int m_failure = Z_OK;
    std::string_view m_input;
};

}  // namespace tarvic::git
