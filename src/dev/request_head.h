// Where a request's head ends and whether its lines keep HTTP/1.1's framing, found in bytes that
// arrive piece by piece, before the HTTP library parses them: the dev server's transport takes a
// connection's bytes until its head is complete and only then gives it a worker
// (dev/module/lobby.h). The library is lenient where a peer could make it read the request
// otherwise than the program does, so a head that breaks these rules never reaches it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvic::dev {

// The head ends with the first empty line after the request line (the first line). Every line
// ends with CR LF: an LF without its CR, a CR without its LF, or a NUL makes the head malformed
// as soon as it arrives, and so does a request line other than "method SP target SP HTTP/1.1"
// (or HTTP/1.0) with single spaces, so that the scanner and the parser never split lines or
// read the request line differently.
class RequestHeadScanner {
  public:
    // Heads are cut off beyond this many bytes.
    explicit RequestHeadScanner(std::size_t limit) : m_limit(limit) {}

    enum class State { Incomplete, Complete, TooLarge, Malformed };

    // BYTES: what arrived so far, the bytes of earlier calls unchanged at its start (a head
    // already found, or refused, stays so). The head's length once Complete.
    State scan(std::string_view bytes);
    std::size_t length() const { return m_length; }
    // Why the head is Malformed.
    std::string_view fault() const { return m_fault; }

  private:
    State malformed(std::string_view why);

    std::size_t m_limit;
    std::size_t m_scanned = 0;
    std::size_t m_line_start = 0;
    bool m_request_line_seen = false;
    std::size_t m_length = 0;
    State m_state = State::Incomplete;
    std::string_view m_fault;
};

// Why a field line ("name: value", without its CR LF) breaks the syntax the library is trusted
// with (whitespace before the colon, a folded line, a name that is not a token); empty when it
// keeps it.
std::string_view field_line_fault(std::string_view line);

// What a complete head asks of the transport, or why it is refused before it is parsed. The
// fields that frame the body are judged here, on the bytes as sent, because the library reads
// them otherwise (it drops a field with an empty value, percent-decodes values and takes a
// number's prefix): a Content-Length is one or more digits, within spaces and tabs, and every
// Content-Length line gives the same number; a body has one framing (not a length beside a
// coding, and no coding in an HTTP/1.0 request); the codings end in a single chunked.
struct HeadCheck {
    // 0, or the status of the refusal (400, 501) with its message.
    int status = 0;
    std::string_view message;
    // The body comes in chunks (Transfer-Encoding: chunked).
    bool chunked = false;
};

// HEAD: a head the scanner found complete, its final empty line included.
HeadCheck check_head(std::string_view head);

}  // namespace tarvic::dev
