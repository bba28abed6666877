#include "git/objects/inflater.h"

namespace tarvic::git {

std::size_t Inflater::fill(void* out, std::size_t room) {
    auto* const bytes = static_cast<Bytef*>(out);
    std::size_t made = 0;
    // Each round takes input or makes output, both of which are finite.
    while (!m_ended && m_failure == Z_OK && made < room) {
        take_input();
        const auto given = static_cast<uInt>(std::min(room - made, MAX_PIECE));
        m_stream.next_out = bytes + made;
        m_stream.avail_out = given;
        const int code = inflate(&m_stream, Z_NO_FLUSH);
        made += given - m_stream.avail_out;
        if (code == Z_STREAM_END) {
            m_ended = true;
        } else if (code == Z_BUF_ERROR) {
            // No progress with room left: the bytes given are spent.
            break;
        } else if (code != Z_OK) {
            m_failure = code;
        }
    }
    return made;
}

}  // namespace tarvic::git
