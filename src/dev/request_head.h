// Where a request's head ends, found in bytes that arrive piece by piece, before the HTTP library
// parses them: the dev server's transport takes a connection's bytes until its head is complete
// and only then gives it a worker (dev/module/lobby.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvic::dev {

// The end of the head is the end of the first line after the request line that is exactly CR LF
// (the library's reading: lines end with LF, and a header line without its CR is skipped).
class RequestHeadScanner {
  public:
    // Heads are cut off beyond this many bytes.
    explicit RequestHeadScanner(std::size_t limit) : m_limit(limit) {}

    enum class State { Incomplete, Complete, TooLarge };

    // BYTES: what arrived so far, the bytes of earlier calls unchanged at its start (a head
    // already found stays found). The head's length once Complete.
    State scan(std::string_view bytes);
    std::size_t length() const { return m_length; }

  private:
    std::size_t m_limit;
    std::size_t m_scanned = 0;
    std::size_t m_line_start = 0;
    bool m_request_line_seen = false;
    std::size_t m_length = 0;
};

}  // namespace tarvic::dev
