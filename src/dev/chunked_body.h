// The decoding of a chunked request body, strictly, before any of it reaches a handler: the HTTP
// library reads chunks leniently (data not followed by CR LF is taken as it comes, a trailer is
// refused), so the dev server's transport decodes the body itself and hands the library only
// chunks in their plainest form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvic::dev {

// chunk-size [extensions] CR LF, data, CR LF, ... a last chunk of size 0, trailer fields, CR LF.
// Extensions and trailer fields are read and dropped; the trailer counts against TRAILER_LIMIT
// bytes, the data against BODY_LIMIT.
class ChunkedDecoder {
  public:
    ChunkedDecoder(std::size_t body_limit, std::size_t trailer_limit)
        : m_body_limit(body_limit), m_trailer_limit(trailer_limit) {}

    enum class State { More, Done, Malformed, TooLarge };

    // The next bytes of the body: the data they carry is appended to DATA; USED tells how many of
    // INPUT were read (all of them unless the body ended within). A state other than More is
    // final.
    State feed(std::string_view input, std::string& data, std::size_t& used);
    State state() const { return m_state; }

  private:
    enum class Step { Size, Extension, SizeEnd, Data, DataCr, DataLf, Trailer, TrailerEnd };

    bool step(char c);
    bool end_of_size_line();
    bool end_of_trailer_line();

    const std::size_t m_body_limit;
    const std::size_t m_trailer_limit;
    State m_state = State::More;
    Step m_step = Step::Size;
    std::uint64_t m_size = 0;
    std::size_t m_digits = 0;
    std::uint64_t m_left = 0;
    std::size_t m_body = 0;
    std::size_t m_trailer = 0;
    bool m_extension = false;
    std::string m_line;
};

}  // namespace tarvic::dev
