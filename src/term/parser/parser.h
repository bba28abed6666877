// The escape-sequence parser: runs PTY output through the state machine and calls the executor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "term/parser/params.h"
#include "term/parser/states.h"

namespace tarvic::term {

inline constexpr std::size_t MAX_OSC_PAYLOAD = 0x100000;

// What the parser calls; `State` is the one real implementation, tests record the calls.
//   print(uint8_t)                   a byte of 0x20-0xFF in Ground
//   print_ascii(string_view)         a run of printable ASCII (0x20-0x7E) in Ground, same as
//                                    print for each byte
//   print_utf8(string_view)          a run of printable ASCII and bytes 0x80-0xFF in Ground,
//                                    with at least one of the latter, same as print for each
//                                    byte
//   execute(uint8_t)                 a C0 control
//   esc_dispatch(const Intermediates&, uint8_t final)
//   csi_dispatch(const CsiParams&, const Intermediates&, uint8_t final)
//   osc_dispatch(string_view payload)  a complete, kept, non-empty OSC string
class Parser {
  public:
    ParserState state() const { return m_state; }

    template <class Executor>
    void advance(std::string_view bytes, Executor& executor);

  private:
    template <class Executor>
    std::size_t csi_whole(std::string_view bytes, std::size_t at, Executor& executor);
    template <class Executor>
    void perform(ParserAction action, std::uint8_t byte, Executor& executor);
    void clear();
    void param(std::uint8_t byte);
    void finish_param();
    void osc_put(std::uint8_t byte);

    ParserState m_state = ParserState::Ground;
    std::array<CsiParam, MAX_CSI_PARAMS> m_params{};
    std::size_t m_param_count = 0;
    std::uint16_t m_value = 0;
    bool m_digits_seen = false;
    ParamSeparator m_sep = ParamSeparator::Initial;
    Intermediates m_intermediates;
    std::string m_osc;
    bool m_osc_overflow = false;
};

namespace detail {
// The end of the run of text in bytes[at, size) that starts with a printable byte at `at`, and
// in `high` whether the run has a byte above ASCII. Eight bytes at a time, then byte by byte.
inline std::size_t text_run_end(std::string_view bytes, std::size_t at, bool& high) {
    const std::size_t size = bytes.size();
    std::uint64_t seen = static_cast<std::uint8_t>(bytes[at]);
    std::size_t end = at + 1;
    for (std::uint64_t word; end + sizeof word <= size; end += sizeof word) {
        std::memcpy(&word, bytes.data() + end, sizeof word);
        if (control_or_delete_bits(word) != 0) break;
        seen |= word;
    }
    for (; end < size; ++end) {
        auto next = static_cast<std::uint8_t>(bytes[end]);
        if (next < 0x20 || next == 0x7F) break;
        seen |= next;
    }
    high = (seen & 0x8080808080808080ull) != 0;
    return end;
}
}  // namespace detail

template <class Executor>
void Parser::advance(std::string_view bytes, Executor& executor) {
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size; ++i) {
        auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (m_state == ParserState::Ground && byte >= 0x20 && byte != 0x7F) {
            // Text is most of what programs write: hand over the whole run at once, plain ASCII
            // apart from text with other characters.
            bool high = false;
            const std::size_t end = detail::text_run_end(bytes, i, high);
            if (high) {
                executor.print_utf8(bytes.substr(i, end - i));
            } else {
                executor.print_ascii(bytes.substr(i, end - i));
            }
            i = end - 1;
            continue;
        }
        if (m_state == ParserState::Ground && byte == 0x1B) {
            if (std::size_t end = csi_whole(bytes, i, executor)) {
                i = end - 1;
                continue;
            }
        }
        Transition t = states::transition(m_state, byte);
        perform(t.action, byte, executor);
        if (t.next != m_state && m_state == ParserState::OscString) {
            if (!m_osc_overflow && !m_osc.empty()) executor.osc_dispatch(std::string_view(m_osc));
            m_osc.clear();
            m_osc_overflow = false;
        }
        m_state = t.next;
    }
}

// A CSI sequence of the common shape (ESC '[', an optional private marker, digits and
// separators, a final byte) that lies whole in `bytes` from `at`, dispatched as the state machine
// would dispatch it; returns the offset past it, or 0 to leave every other shape (controls,
// intermediates, a cut sequence) to the state machine. Entering and leaving Ground again, the
// machine's own path would end in the same state.
template <class Executor>
std::size_t Parser::csi_whole(std::string_view bytes, std::size_t at, Executor& executor) {
    const std::size_t size = bytes.size();
    std::size_t i = at + 1;
    if (i >= size || bytes[i] != '[') return 0;
    ++i;
    clear();
    if (i < size && bytes[i] >= 0x3C && bytes[i] <= 0x3F) {
        m_intermediates.bytes[m_intermediates.count++] = static_cast<std::uint8_t>(bytes[i++]);
    }
    for (; i < size; ++i) {
        auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte < 0x30 || byte > 0x3B) break;
        param(byte);
    }
    if (i >= size) return 0;
    auto final = static_cast<std::uint8_t>(bytes[i]);
    if (final < 0x40 || final > 0x7E) return 0;
    perform(ParserAction::CsiDispatch, final, executor);
    return i + 1;
}

template <class Executor>
void Parser::perform(ParserAction action, std::uint8_t byte, Executor& executor) {
    switch (action) {
        case ParserAction::Print:
            executor.print(byte);
            break;
        case ParserAction::Execute:
            executor.execute(byte);
            break;
        case ParserAction::Clear:
            clear();
            break;
        case ParserAction::Collect:
            if (m_intermediates.count < MAX_INTERMEDIATES) {
                m_intermediates.bytes[m_intermediates.count++] = byte;
            }
            break;
        case ParserAction::Param:
            param(byte);
            break;
        case ParserAction::EscDispatch:
            executor.esc_dispatch(m_intermediates, byte);
            break;
        case ParserAction::CsiDispatch:
            finish_param();
            m_value = 0;
            m_digits_seen = false;
            m_sep = ParamSeparator::Initial;
            executor.csi_dispatch(CsiParams({m_params.data(), m_param_count}), m_intermediates,
                                  byte);
            break;
        case ParserAction::OscStart:
            m_osc.clear();
            m_osc_overflow = false;
            break;
        case ParserAction::OscPut:
            osc_put(byte);
            break;
        case ParserAction::None:
        case ParserAction::Hook:
        case ParserAction::Put:
        case ParserAction::Ignore:
            break;
    }
}

}  // namespace tarvic::term
