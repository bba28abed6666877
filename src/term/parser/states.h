// The parser's byte state machine: fourteen states and a constexpr (state, byte) transition table.
#pragma once

#include <array>
#include <cstdint>

namespace tarvic::term {

// The numeric values are row indexes into `TABLE`, so they must run from 0 without gaps. A new
// state needs a case in `compute` and a higher `PARSER_STATE_COUNT`.
enum class ParserState : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    OscString,
    DcsEntry,
    DcsParam,
    DcsIntermediate,
    DcsPassthrough,
    DcsIgnore,
    SosPmApcString,
};
// Has to equal the number of enumerators above. If it were smaller, `transition` would read past
// the end of the table for the last states.
inline constexpr int PARSER_STATE_COUNT = 14;

// What `Parser::perform` does with the byte. `None`, `Ignore`, `Hook` and `Put` all do nothing
// there, so DCS content is consumed without reaching the executor. `Print` gets there only for
// DEL, since `advance` hands over other Ground text as whole runs.
enum class ParserAction : std::uint8_t {
    None,
    Print,
    Execute,
    Clear,
    Collect,
    Param,
    EscDispatch,
    CsiDispatch,
    OscStart,
    OscPut,
    Hook,
    Put,
    Ignore,
};

struct Transition {
    ParserState next;
    ParserAction action;
    friend constexpr bool operator==(Transition, Transition) = default;
};

namespace states {

namespace detail {

using S = ParserState;
using A = ParserAction;

// Leaves out 0x18, 0x1A and 0x1B, which `compute` deals with before it asks any state.
constexpr bool is_c0(std::uint8_t b) { return b <= 0x17 || b == 0x19 || (b >= 0x1C && b <= 0x1F); }
constexpr bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

// Rows of a state that a C0 byte, an intermediate, DEL and a high byte share with its siblings
// are written out per state, in the order the rows of the table are read.
constexpr Transition escape(std::uint8_t b) {
    // The state stays the same, so a control inside a sequence is executed at once and the
    // sequence then carries on.
    if (is_c0(b)) return {S::Escape, A::Execute};
    if (in(b, 0x20, 0x2F)) return {S::EscapeIntermediate, A::Collect};
    if (b == 'P') return {S::DcsEntry, A::Clear};
    if (b == '[') return {S::CsiEntry, A::Clear};
    if (b == ']') return {S::OscString, A::OscStart};
    if (b == 'X' || b == '^' || b == '_') return {S::SosPmApcString, A::None};
    // Must come after the tests for `P`, `[`, `]`, `X`, `^` and `_`, which lie in this range too.
    // Placed first, it would dispatch `ESC [` as a finished escape sequence and no CSI would ever
    // begin.
    if (in(b, 0x30, 0x7E)) return {S::Ground, A::EscDispatch};
    if (b == 0x7F) return {S::Escape, A::Ignore};
    return {S::Ground, A::Ignore};
}

constexpr Transition escape_intermediate(std::uint8_t b) {
    if (is_c0(b)) return {S::EscapeIntermediate, A::Execute};
    if (in(b, 0x20, 0x2F)) return {S::EscapeIntermediate, A::Collect};
    // After an intermediate, `[`, `]` and `P` are ordinary final bytes and no longer open a string
    // or a CSI sequence.
    if (in(b, 0x30, 0x7E)) return {S::Ground, A::EscDispatch};
    if (b == 0x7F) return {S::EscapeIntermediate, A::Ignore};
    return {S::Ground, A::Ignore};
}

constexpr Transition csi_entry(std::uint8_t b) {
    if (is_c0(b)) return {S::CsiEntry, A::Execute};
    if (in(b, 0x20, 0x2F)) return {S::CsiIntermediate, A::Collect};
    if (in(b, 0x30, 0x3B)) return {S::CsiParam, A::Param};
    // Moving on to `CsiParam` is what limits a sequence to one leading marker, as that state sends
    // a second one to `CsiIgnore`.
    if (in(b, 0x3C, 0x3F)) return {S::CsiParam, A::Collect};
    if (in(b, 0x40, 0x7E)) return {S::Ground, A::CsiDispatch};
    if (b == 0x7F) return {S::CsiEntry, A::Ignore};
    return {S::CsiIgnore, A::None};
}

constexpr Transition csi_param(std::uint8_t b) {
    if (is_c0(b)) return {S::CsiParam, A::Execute};
    if (in(b, 0x20, 0x2F)) return {S::CsiIntermediate, A::Collect};
    if (in(b, 0x30, 0x3B)) return {S::CsiParam, A::Param};
    if (in(b, 0x3C, 0x3F)) return {S::CsiIgnore, A::None};
    if (in(b, 0x40, 0x7E)) return {S::Ground, A::CsiDispatch};
    if (b == 0x7F) return {S::CsiParam, A::Ignore};
    return {S::CsiIgnore, A::None};
}

constexpr Transition csi_intermediate(std::uint8_t b) {
    if (is_c0(b)) return {S::CsiIntermediate, A::Execute};
    if (in(b, 0x20, 0x2F)) return {S::CsiIntermediate, A::Collect};
    // Parameters may not follow an intermediate, so `CSI 1 SP 2 q` is swallowed up to its final
    // byte.
    if (in(b, 0x30, 0x3F)) return {S::CsiIgnore, A::None};
    if (in(b, 0x40, 0x7E)) return {S::Ground, A::CsiDispatch};
    if (b == 0x7F) return {S::CsiIntermediate, A::Ignore};
    return {S::CsiIgnore, A::None};
}

constexpr Transition csi_ignore(std::uint8_t b) {
    if (is_c0(b)) return {S::CsiIgnore, A::Execute};
    if (in(b, 0x20, 0x3F) || b == 0x7F) return {S::CsiIgnore, A::Ignore};
    // The final byte ends the spoiled sequence without a dispatch, and the text after it prints
    // normally again.
    if (in(b, 0x40, 0x7E)) return {S::Ground, A::None};
    return {S::CsiIgnore, A::None};
}

constexpr Transition osc_string(std::uint8_t b) {
    // Has to precede the C0 test, which would otherwise ignore BEL and leave the string open. The
    // action is `None` because `Parser::advance` dispatches the payload itself when it sees this
    // state being left.
    if (b == 0x07) return {S::Ground, A::None};
    if (is_c0(b)) return {S::OscString, A::Ignore};
    // Takes DEL and all bytes from 0x80 up as well, so UTF-8 text reaches the payload unchanged,
    // even where one of its bytes is 0x9C.
    return {S::OscString, A::OscPut};
}

// DcsEntry and DcsParam differ only in where ':' and the private markers lead.
constexpr Transition dcs_entry_or_param(S state, std::uint8_t b) {
    // Returns the state it was given, so a control ahead of the first parameter does not use up
    // the place for a private marker. Unlike in CSI states, the control is not executed.
    if (is_c0(b)) return {state, A::Ignore};
    if (in(b, 0x20, 0x2F)) return {S::DcsIntermediate, A::Collect};
    if (in(b, 0x30, 0x39) || b == 0x3B) return {S::DcsParam, A::Param};
    if (b == 0x3A) return {S::DcsIgnore, A::None};
    if (in(b, 0x3C, 0x3F)) {
        return state == S::DcsEntry ? Transition{S::DcsParam, A::Collect}
                                    : Transition{S::DcsIgnore, A::None};
    }
    if (in(b, 0x40, 0x7E)) return {S::DcsPassthrough, A::Hook};
    if (b == 0x7F) return {state, A::Ignore};
    return {S::DcsIgnore, A::None};
}

constexpr Transition dcs_intermediate(std::uint8_t b) {
    if (is_c0(b)) return {S::DcsIntermediate, A::Ignore};
    if (in(b, 0x20, 0x2F)) return {S::DcsIntermediate, A::Collect};
    if (in(b, 0x30, 0x3F)) return {S::DcsIgnore, A::None};
    if (in(b, 0x40, 0x7E)) return {S::DcsPassthrough, A::Hook};
    if (b == 0x7F) return {S::DcsIntermediate, A::Ignore};
    return {S::DcsIgnore, A::None};
}

constexpr Transition compute(S state, std::uint8_t b) {
    // Three rules hold in every state before its own rows.
    if (b == 0x18 || b == 0x1A) return {S::Ground, A::Execute};
    // Clearing here drops whatever parameters and intermediates an unfinished sequence had
    // gathered, so `ESC [ 1 ; 2 ESC [ 3 m` yields only the 3.
    if (b == 0x1B) return {S::Escape, A::Clear};
    switch (state) {
        case S::Ground:
            return is_c0(b) ? Transition{S::Ground, A::Execute} : Transition{S::Ground, A::Print};
        case S::Escape:
            return escape(b);
        case S::EscapeIntermediate:
            return escape_intermediate(b);
        case S::CsiEntry:
            return csi_entry(b);
        case S::CsiParam:
            return csi_param(b);
        case S::CsiIntermediate:
            return csi_intermediate(b);
        case S::CsiIgnore:
            return csi_ignore(b);
        case S::OscString:
            return osc_string(b);
        case S::DcsEntry:
        case S::DcsParam:
            return dcs_entry_or_param(state, b);
        case S::DcsIntermediate:
            return dcs_intermediate(b);
        case S::DcsPassthrough:
            // BEL does not end a DCS string; only the three bytes handled above lead out of this
            // state.
            return b == 0x7F ? Transition{state, A::Ignore} : Transition{state, A::Put};
        case S::DcsIgnore:
        case S::SosPmApcString:
            return {state, A::Ignore};
    }
    // Reached only by a value that is no enumerator, since each case above returns.
    return {S::Ground, A::None};
}

using Table = std::array<std::array<Transition, 256>, PARSER_STATE_COUNT>;

constexpr Table build_table() {
    Table table{};
    for (int s = 0; s < PARSER_STATE_COUNT; ++s) {
        for (int b = 0; b < 256; ++b) {
            // Evaluated at compile time for all 14 * 256 = 3584 pairs, so the order of tests in
            // the functions above costs nothing at run time.
            table[s][b] = compute(static_cast<S>(s), static_cast<std::uint8_t>(b));
        }
    }
    return table;
}

inline constexpr Table TABLE = build_table();

}  // namespace detail

// The next state and the action for one byte: a single table lookup.
constexpr Transition transition(ParserState state, std::uint8_t byte) {
    // The lookup has no bounds check. Any byte fits the 256 columns, but the state must be a real
    // enumerator.
    return detail::TABLE[static_cast<int>(state)][byte];
}

}  // namespace states
}  // namespace tarvic::term
