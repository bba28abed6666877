// Tests of the transition table, parameter and intermediate bounds, OSC limits and split feeds.
#include "term/parser/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvic::term {
namespace {

using S = ParserState;
using A = ParserAction;

// Records every executor call as one line of text.
struct Recorder {
    // The tests compare this list whole, so an extra, missing or reordered call fails as surely as
    // a wrong one.
    std::vector<std::string> calls;

    static std::string hex(std::uint8_t b) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02x", b);
        return buf;
    }
    static std::string inters(const Intermediates& in) {
        // The length comes from `count`, since the array always has two bytes and the unused ones
        // would add NULs to the text.
        return std::string(reinterpret_cast<const char*>(in.bytes.data()), in.count);
    }
    void print(std::uint8_t b) { calls.push_back("print " + hex(b)); }
    void print_ascii(std::string_view run) {
        // A run is recorded byte by byte, so the expected calls are the same whether text arrives
        // as one run, as several, or through `print`. `RunRecorder` below is for the tests that
        // must tell these apart.
        for (char c : run) print(static_cast<std::uint8_t>(c));
    }
    void print_utf8(std::string_view run) { print_ascii(run); }
    void execute(std::uint8_t b) { calls.push_back("execute " + hex(b)); }
    void esc_dispatch(const Intermediates& in, std::uint8_t final) {
        calls.push_back("esc " + inters(in) + static_cast<char>(final));
    }
    // The parameters are a view of the parser's own array, which the next sequence overwrites, so
    // they are turned into text during the call. Each value follows its separator and an absent
    // one shows as `_`, which keeps it apart from an explicit 0. `CSI H` gives `[_]`, because the
    // final byte closes a parameter even when no digit came.
    void csi_dispatch(const CsiParams& params, const Intermediates& in, std::uint8_t final) {
        std::string text = "csi " + inters(in) + "[";
        for (const CsiParam& p : params.entries()) {
            text += p.sep == ParamSeparator::Colon       ? ":"
                    : p.sep == ParamSeparator::Semicolon ? ";"
                                                         : "";
            text += p.value ? std::to_string(*p.value) : "_";
        }
        calls.push_back(text + "]" + static_cast<char>(final));
    }
    void osc_dispatch(std::string_view payload) {
        // The parser clears its payload buffer right after this call, so the text has to be
        // copied. Payloads of 64 bytes or more are recorded by their length alone, which keeps the
        // limit test's failure messages short.
        calls.push_back(
            "osc " + (payload.size() < 64 ? std::string(payload) : std::to_string(payload.size())));
    }
};

// All chunks go through one parser, so a sequence cut between two chunks continues in the second,
// and state left over from one chunk shows in the next. The views must stay valid until the
// function returns.
std::vector<std::string> run(std::initializer_list<std::string_view> chunks) {
    Parser parser;
    Recorder rec;
    for (std::string_view chunk : chunks) parser.advance(chunk, rec);
    return rec.calls;
}

// Expected result for a range of bytes in one state. The values are written out by hand instead of
// being taken from the functions in `states.h`, so a change there has to be made here too.
struct Row {
    S state;
    // These are `int` so that a loop up to 0xFF can end: an 8-bit counter would wrap from 255 to 0
    // and stay in range for good.
    int first, last;  // byte class, inclusive
    S next;
    A action;
};

// One line per row entry of the table; every byte of each class is checked.
const Row ROWS[] = {
    {S::Ground, 0x00, 0x17, S::Ground, A::Execute},
    {S::Ground, 0x19, 0x19, S::Ground, A::Execute},
    {S::Ground, 0x1C, 0x1F, S::Ground, A::Execute},
    {S::Ground, 0x20, 0xFF, S::Ground, A::Print},
    {S::Escape, 0x00, 0x17, S::Escape, A::Execute},
    {S::Escape, 0x20, 0x2F, S::EscapeIntermediate, A::Collect},
    {S::Escape, 'P', 'P', S::DcsEntry, A::Clear},
    {S::Escape, '[', '[', S::CsiEntry, A::Clear},
    {S::Escape, ']', ']', S::OscString, A::OscStart},
    {S::Escape, 'X', 'X', S::SosPmApcString, A::None},
    {S::Escape, '^', '_', S::SosPmApcString, A::None},
    {S::Escape, 0x30, 0x4F, S::Ground, A::EscDispatch},
    {S::Escape, 0x51, 0x57, S::Ground, A::EscDispatch},
    {S::Escape, 0x59, 0x5A, S::Ground, A::EscDispatch},
    {S::Escape, '\\', '\\', S::Ground, A::EscDispatch},
    {S::Escape, 0x60, 0x7E, S::Ground, A::EscDispatch},
    {S::Escape, 0x7F, 0x7F, S::Escape, A::Ignore},
    {S::Escape, 0x80, 0xFF, S::Ground, A::Ignore},
    {S::EscapeIntermediate, 0x1C, 0x1F, S::EscapeIntermediate, A::Execute},
    {S::EscapeIntermediate, 0x20, 0x2F, S::EscapeIntermediate, A::Collect},
    {S::EscapeIntermediate, 0x30, 0x7E, S::Ground, A::EscDispatch},
    {S::EscapeIntermediate, 0x7F, 0x7F, S::EscapeIntermediate, A::Ignore},
    {S::EscapeIntermediate, 0x80, 0xFF, S::Ground, A::Ignore},
    {S::CsiEntry, 0x00, 0x17, S::CsiEntry, A::Execute},
    {S::CsiEntry, 0x20, 0x2F, S::CsiIntermediate, A::Collect},
    {S::CsiEntry, 0x30, 0x3B, S::CsiParam, A::Param},
    {S::CsiEntry, 0x3C, 0x3F, S::CsiParam, A::Collect},
    {S::CsiEntry, 0x40, 0x7E, S::Ground, A::CsiDispatch},
    {S::CsiEntry, 0x7F, 0x7F, S::CsiEntry, A::Ignore},
    {S::CsiEntry, 0x80, 0xFF, S::CsiIgnore, A::None},
    {S::CsiParam, 0x19, 0x19, S::CsiParam, A::Execute},
    {S::CsiParam, 0x20, 0x2F, S::CsiIntermediate, A::Collect},
    {S::CsiParam, 0x30, 0x3B, S::CsiParam, A::Param},
    {S::CsiParam, 0x3C, 0x3F, S::CsiIgnore, A::None},
    {S::CsiParam, 0x40, 0x7E, S::Ground, A::CsiDispatch},
    {S::CsiParam, 0x7F, 0x7F, S::CsiParam, A::Ignore},
    {S::CsiParam, 0x80, 0xFF, S::CsiIgnore, A::None},
    {S::CsiIntermediate, 0x00, 0x17, S::CsiIntermediate, A::Execute},
    {S::CsiIntermediate, 0x20, 0x2F, S::CsiIntermediate, A::Collect},
    {S::CsiIntermediate, 0x30, 0x3F, S::CsiIgnore, A::None},
    {S::CsiIntermediate, 0x40, 0x7E, S::Ground, A::CsiDispatch},
    {S::CsiIntermediate, 0x7F, 0x7F, S::CsiIntermediate, A::Ignore},
    {S::CsiIntermediate, 0x80, 0xFF, S::CsiIgnore, A::None},
    {S::CsiIgnore, 0x00, 0x17, S::CsiIgnore, A::Execute},
    {S::CsiIgnore, 0x20, 0x3F, S::CsiIgnore, A::Ignore},
    {S::CsiIgnore, 0x7F, 0x7F, S::CsiIgnore, A::Ignore},
    {S::CsiIgnore, 0x40, 0x7E, S::Ground, A::None},
    {S::CsiIgnore, 0x80, 0xFF, S::CsiIgnore, A::None},
    {S::OscString, 0x07, 0x07, S::Ground, A::None},
    {S::OscString, 0x00, 0x06, S::OscString, A::Ignore},
    {S::OscString, 0x08, 0x17, S::OscString, A::Ignore},
    {S::OscString, 0x1C, 0x1F, S::OscString, A::Ignore},
    {S::OscString, 0x20, 0xFF, S::OscString, A::OscPut},
    {S::DcsEntry, 0x00, 0x17, S::DcsEntry, A::Ignore},
    {S::DcsEntry, 0x20, 0x2F, S::DcsIntermediate, A::Collect},
    {S::DcsEntry, 0x30, 0x39, S::DcsParam, A::Param},
    {S::DcsEntry, 0x3B, 0x3B, S::DcsParam, A::Param},
    {S::DcsEntry, 0x3A, 0x3A, S::DcsIgnore, A::None},
    {S::DcsEntry, 0x3C, 0x3F, S::DcsParam, A::Collect},
    {S::DcsEntry, 0x40, 0x7E, S::DcsPassthrough, A::Hook},
    {S::DcsEntry, 0x7F, 0x7F, S::DcsEntry, A::Ignore},
    {S::DcsEntry, 0x80, 0xFF, S::DcsIgnore, A::None},
    {S::DcsParam, 0x1C, 0x1F, S::DcsParam, A::Ignore},
    {S::DcsParam, 0x20, 0x2F, S::DcsIntermediate, A::Collect},
    {S::DcsParam, 0x30, 0x39, S::DcsParam, A::Param},
    {S::DcsParam, 0x3B, 0x3B, S::DcsParam, A::Param},
    {S::DcsParam, 0x3A, 0x3A, S::DcsIgnore, A::None},
    {S::DcsParam, 0x3C, 0x3F, S::DcsIgnore, A::None},
    {S::DcsParam, 0x40, 0x7E, S::DcsPassthrough, A::Hook},
    {S::DcsParam, 0x7F, 0x7F, S::DcsParam, A::Ignore},
    {S::DcsParam, 0x80, 0xFF, S::DcsIgnore, A::None},
    {S::DcsIntermediate, 0x00, 0x17, S::DcsIntermediate, A::Ignore},
    {S::DcsIntermediate, 0x20, 0x2F, S::DcsIntermediate, A::Collect},
    {S::DcsIntermediate, 0x30, 0x3F, S::DcsIgnore, A::None},
    {S::DcsIntermediate, 0x40, 0x7E, S::DcsPassthrough, A::Hook},
    {S::DcsIntermediate, 0x7F, 0x7F, S::DcsIntermediate, A::Ignore},
    {S::DcsIntermediate, 0x80, 0xFF, S::DcsIgnore, A::None},
    {S::DcsPassthrough, 0x00, 0x17, S::DcsPassthrough, A::Put},
    {S::DcsPassthrough, 0x20, 0x7E, S::DcsPassthrough, A::Put},
    {S::DcsPassthrough, 0x7F, 0x7F, S::DcsPassthrough, A::Ignore},
    {S::DcsPassthrough, 0x80, 0xFF, S::DcsPassthrough, A::Put},
    {S::DcsIgnore, 0x00, 0x17, S::DcsIgnore, A::Ignore},
    {S::DcsIgnore, 0x20, 0xFF, S::DcsIgnore, A::Ignore},
    {S::SosPmApcString, 0x00, 0x17, S::SosPmApcString, A::Ignore},
    {S::SosPmApcString, 0x20, 0xFF, S::SosPmApcString, A::Ignore},
};

TEST(ParserTable, EveryRowOfEveryState) {
    for (const Row& row : ROWS) {
        for (int b = row.first; b <= row.last; ++b) {
            // CAN, SUB and ESC act the same in every state and have their own test below, so a row
            // whose range spans them is not judged on them.
            if (b == 0x18 || b == 0x1A || b == 0x1B) continue;
            Transition t = states::transition(row.state, static_cast<std::uint8_t>(b));
            // The outer parentheses are needed: without them the preprocessor would take the comma
            // inside the braces as one between macro arguments.
            EXPECT_EQ(t, (Transition{row.next, row.action}))
                << "state " << static_cast<int>(row.state) << " byte " << b;
        }
    }
}

TEST(ParserTable, CanSubAndEscFromEveryState) {
    // States are walked by number, which relies on the enumerators running from 0 without gaps and
    // on `PARSER_STATE_COUNT` matching them. A state beyond the count would go untested here.
    for (int s = 0; s < PARSER_STATE_COUNT; ++s) {
        auto state = static_cast<S>(s);
        EXPECT_EQ(states::transition(state, 0x18), (Transition{S::Ground, A::Execute}));
        EXPECT_EQ(states::transition(state, 0x1A), (Transition{S::Ground, A::Execute}));
        EXPECT_EQ(states::transition(state, 0x1B), (Transition{S::Escape, A::Clear}));
    }
}

// One parser run: the chunks fed in order and every call they must cause. The name becomes part of
// the GoogleTest test name, so it has to be unique and made of letters, digits and underscores.
struct ParserCase {
    const char* name;
    // The views point at string literals. Their length is found by looking for the terminating
    // NUL, so a NUL byte written inside a literal would cut the input short.
    std::vector<std::string_view> chunks;
    std::vector<std::string> calls;
};

class ParserCases : public ::testing::TestWithParam<ParserCase> {};

TEST_P(ParserCases, Calls) {
    const ParserCase& c = GetParam();
    Parser parser;
    Recorder rec;
    for (std::string_view chunk : c.chunks) parser.advance(chunk, rec);
    EXPECT_EQ(rec.calls, c.calls);
}

// `private_marker_twice` loses its sequence because a marker is accepted only as the first byte.
// In `osc_can` the control comes before the payload, since `advance` performs the byte's action
// before it notices that the OSC state was left. With ST the payload comes first and the backslash
// then arrives as an escape sequence of its own. `designate` collects four intermediates but keeps
// the first two. `saturate` clamps at the last digit, where 7000 * 10 + 0 exceeds 65535.
// `del_ground` shows that DEL in Ground is printed and not dropped.
INSTANTIATE_TEST_SUITE_P(
    Parser, ParserCases,
    ::testing::Values(
        ParserCase{"saturate", {"\x1b[65535;70000m"}, {"csi [65535;65535]m"}},
        ParserCase{"seventeen",
                   {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m"},
                   {"csi [1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16]m"}},
        ParserCase{"private_marker_twice", {"\x1b[?1?h", "x"}, {"print 78"}},
        ParserCase{"empty_params", {"\x1b[H\x1b[;5H"}, {"csi [_]H", "csi [_;5]H"}},
        ParserCase{"colon_groups", {"\x1b[38:2::10:20:30;1m"}, {"csi [38:2:_:10:20:30;1]m"}},
        ParserCase{"leading_zero", {"\x1b[007m"}, {"csi [7]m"}},
        ParserCase{"osc_bel", {"\x1b]0;title\x07"}, {"osc 0;title"}},
        ParserCase{"osc_st", {"\x1b]0;title\x1b\\"}, {"osc 0;title", "esc \\"}},
        ParserCase{"osc_empty", {"\x1b]\x07"}, {}},
        ParserCase{"osc_can", {"\x1b]2;a\x18"}, {"execute 18", "osc 2;a"}},
        ParserCase{"osc_keeps_c1",
                   {"\x1b]2;a\x9c"
                    "b\x07"},
                   {"osc 2;a\x9c"
                    "b"}},
        ParserCase{"split_csi", {"\x1b[3", "1m"}, {"csi [31]m"}},
        ParserCase{"split_osc", {"\x1b]2;ab", "c\x1b", "\\"}, {"osc 2;abc", "esc \\"}},
        ParserCase{"dcs_swallowed", {"\x1bP1;2q#0;2;0;0;0\x1b\\A"}, {"esc \\", "print 41"}},
        ParserCase{"apc_swallowed", {"\x1b_G\x07x\x1b\\"}, {"esc \\"}},
        ParserCase{"designate", {"\x1b(B\x1b((( B"}, {"esc (B", "esc ((B"}},
        ParserCase{"del_ground", {"\x7f"}, {"print 7f"}},
        ParserCase{"del_in_sequences",
                   {"\x1b\x7f"
                    "7\x1b[\x7f"
                    "1m\x1bP\x7f"
                    "q\x1b\\"},
                   {"esc 7", "csi [1]m", "esc \\"}},
        ParserCase{"esc_high_byte",
                   {"\x1b\xc3"
                    "A"},
                   {"print 41"}},
        ParserCase{"c0_inside_csi", {"\x1b[1\n2m"}, {"execute 0a", "csi [12]m"}},
        ParserCase{"esc_restarts", {"\x1b[1;2\x1b[3m"}, {"csi [3]m"}},
        ParserCase{"csi_high_byte_ignored",
                   {"\x1b[1\xff"
                    "2m",
                    "A"},
                   {"print 41"}},
        ParserCase{"high_bytes_print", {"\xc3\xa9"}, {"print c3", "print a9"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Records the runs of text handed over whole, with the path each takes.
struct RunRecorder : Recorder {
    // These hide the base functions and do not override them, as nothing here is virtual. That is
    // enough because `advance` is a template on the executor type, but it means the recorder must
    // be passed as a `RunRecorder`, not through a `Recorder` reference.
    void print_ascii(std::string_view run) { calls.push_back("ascii " + std::string(run)); }
    void print_utf8(std::string_view run) { calls.push_back("utf8 " + std::string(run)); }
};

// A control, DEL or a byte above ASCII at every offset of a run longer than two words: the run
// ends exactly before the first two, and the third sends the whole run the UTF-8 way.
TEST(Parser, TextRunsEndAtTheFirstControlOrDelWhereverItFalls) {
    // `text_run_end` takes the first byte alone, then the words at offsets 1-8 and 9-16, and the
    // last three bytes singly. With 20 bytes the special byte therefore falls in each of these
    // stages, and at each position within a word.
    constexpr std::size_t SIZE = 20;
    for (std::size_t at = 0; at < SIZE; ++at) {
        const std::string before(at, 'a');
        const std::string after(SIZE - at - 1, 'b');
        // Both bytes end the run, but they are handled differently afterwards: the newline is
        // executed, while DEL goes through the transition table and comes back as a single
        // `print`.
        for (const auto& [byte, call] : {std::pair{'\n', "execute 0a"}, {'\x7f', "print 7f"}}) {
            RunRecorder rec;
            Parser().advance(before + byte + after, rec);
            std::vector<std::string> expected;
            // An empty part causes no call. There is nothing before the byte at offset 0, and
            // nothing after it at offset 19.
            if (!before.empty()) expected.push_back("ascii " + before);
            expected.push_back(call);
            if (!after.empty()) expected.push_back("ascii " + after);
            EXPECT_EQ(rec.calls, expected) << "at " << at;
        }
        RunRecorder rec;
        // A lone 0xC3 followed by `b` is not valid UTF-8, and that does not matter here: the
        // parser looks only at the top bit when it picks the path, and leaves decoding to the
        // executor.
        const std::string text = before + '\xc3' + after;
        Parser().advance(text, rec);
        EXPECT_EQ(rec.calls, std::vector<std::string>{"utf8 " + text}) << "at " << at;
    }
}

TEST(Parser, OscPayloadAtTheLimitIsDispatchedOneMoreIsDropped) {
    // The limit counts payload bytes only, without introducer and terminator, so exactly 0x100000
    // = 1048576 bytes still fit.
    std::string exact = "\x1b]" + std::string(MAX_OSC_PAYLOAD, 'a') + "\x07";
    std::string over = "\x1b]" + std::string(MAX_OSC_PAYLOAD + 1, 'a') + "\x07";
    EXPECT_EQ(run({exact}), std::vector<std::string>{"osc 1048576"});
    // The byte past the limit sets the overflow flag, and the whole payload is then dropped, not
    // cut to size. The short payload that follows proves that leaving the OSC state resets the
    // flag.
    EXPECT_EQ(run({over, "\x1b]2;next\x07"}), std::vector<std::string>{"osc 2;next"});
}

TEST(CsiParams, GetSkipsSubParametersAndGroupsKeepThem) {
    // Stands for the parameters `1;4:3;` with the last one empty: four entries, but three groups,
    // as the 3 belongs to the 4 before it.
    std::array<CsiParam, 4> entries{{{1, ParamSeparator::Initial},
                                     {4, ParamSeparator::Semicolon},
                                     {3, ParamSeparator::Colon},
                                     {std::nullopt, ParamSeparator::Semicolon}}};
    // `CsiParams` and the groups made from it are only views, so the array has to outlive both.
    CsiParams params(entries);
    EXPECT_EQ(params.get(0), 1);
    EXPECT_EQ(params.get(1), 4);
    // An empty parameter and a missing group both read as absent. Index 2 is the empty last
    // parameter and index 3 lies past the end, and a caller of `get` cannot tell the two apart.
    EXPECT_EQ(params.get(2), std::nullopt);
    EXPECT_EQ(params.get(3), std::nullopt);
    CsiGroups groups = params.groups();
    // `ASSERT_EQ` and not `EXPECT_EQ`, as the lines below index into the groups and make no sense
    // with fewer.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].size(), 2u);
    EXPECT_EQ(groups[1][1].value, 3);
}

}  // namespace
}  // namespace tarvic::term
