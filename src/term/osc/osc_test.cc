// OSC payloads → events, hyperlink state and the events' JSON.
#include "term/osc/osc.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/test_log.h"
#include "term/test_terminal.h"

namespace tarvic::term {
namespace {

// The events of one payload as compact JSON texts joined by a space.
std::string events_of(std::string_view payload, TestTerminal* terminal = nullptr) {
    // Each call without a terminal gets its own fresh 10x5 one, so links, cursor moves and queued
    // events of one table row cannot reach the next. A caller that needs earlier state to count,
    // such as the scrollback test, passes its own terminal.
    TestTerminal local(10, 5);
    TestTerminal& t = terminal ? *terminal : local;
    osc::dispatch(t.state, payload);
    std::string out;
    for (const OscEvent& e : t.state.take_osc_events()) {
        if (!out.empty()) out += ' ';
        // The default error handler of `dump` throws on invalid UTF-8. `replace` writes U+FFFD
        // instead, which is the `\xef\xbf\xbd` in the expected texts. The `false` leaves other
        // non-ASCII characters unescaped, so "é" is compared as it stands.
        out += to_json(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out;
}

// A payload as it stands between the OSC introducer and its terminator, and the text `events_of`
// must give for it; an empty text means no event at all. `nlohmann::json` sorts object keys, so
// the expected colors read b, g, r.
struct OscCase {
    std::string payload;
    std::string events;
};

TEST(Osc, PayloadsToEvents) {
    // Some rows turn on small details. In `#+f0a0b` the channels are the pairs `+f`, `0a`, `0b`,
    // giving 15, 10, 11. An index of 300 or a bad color drops only its own pair, and the pairs
    // after it still count. `aGk=` decodes to "hi", while `aGl=` is refused because its unused low
    // bits are not zero, and `/w==` because the byte 0xFF is not UTF-8. A broken escape such as
    // `%2` stays in the path as text.
    const OscCase cases[] = {
        {"0;", R"({"windowTitle":""} {"tabTitle":""})"},
        {"0; t ", R"({"windowTitle":" t "} {"tabTitle":" t "})"},
        {"2;a;b", R"({"windowTitle":"a;b"})"},
        {"1;tab", R"({"tabTitle":"tab"})"},
        {" +02 ;x", R"({"windowTitle":"x"})"},
        {"65536;x", ""},
        {"-1;x", ""},
        {";x", ""},
        {"+;x", ""},
        {"3;x", ""},
        {"2", R"({"windowTitle":""})"},
        {"2;a\xff"
         "b",
         "{\"windowTitle\":\"a\xef\xbf\xbd"
         "b\"}"},
        {"\xff;x", ""},
        {"4;1;#ff0000;300;#00ff00;2;?",
         R"({"paletteSet":{"rgb":{"b":0,"g":0,"r":255},"slot":{"index":1}}} )"
         R"({"paletteQuery":{"slot":{"index":2}}})"},
        {"4;1;#ff0000;7", R"({"paletteSet":{"rgb":{"b":0,"g":0,"r":255},"slot":{"index":1}}})"},
        {"4;1;bad;2;#+f0a0b",
         R"({"paletteSet":{"rgb":{"b":11,"g":10,"r":15},"slot":{"index":2}}})"},
        {"10;rgb:f/80/fff",
         R"({"paletteSet":{"rgb":{"b":255,"g":128,"r":255},"slot":"foreground"}})"},
        {"11;rgb:1234/5678/9abc",
         R"({"paletteSet":{"rgb":{"b":154,"g":86,"r":18},"slot":"background"}})"},
        {"10;rgb:1/2/3/4", R"({"paletteSet":{"rgb":{"b":51,"g":34,"r":17},"slot":"foreground"}})"},
        {"10;#fff", ""},
        {"10;red", ""},
        {"10;rgb:ff/ff", ""},
        {"10;RGB:f/f/f", ""},
        {"10;rgb:12345/0/0", ""},
        {"10;?;?", ""},
        {"10; ? ", R"({"paletteQuery":{"slot":"foreground"}})"},
        {"104", R"({"paletteReset":{"slot":"all"}})"},
        {"104;", R"({"paletteReset":{"slot":"all"}})"},
        {"104;1;x;3",
         R"({"paletteReset":{"slot":{"index":1}}} {"paletteReset":{"slot":{"index":3}}})"},
        {"110;anything", R"({"paletteReset":{"slot":"foreground"}})"},
        {"111", R"({"paletteReset":{"slot":"background"}})"},
        {"7;file://host/Users/me/My%20Dir", R"({"cwd":"/Users/me/My Dir"})"},
        {"7;file:///tmp", R"({"cwd":"/tmp"})"},
        {"7;file://host", R"({"cwd":""})"},
        {"7; /tmp ", R"({"cwd":"/tmp"})"},
        {"7;FILE://h/x", R"({"cwd":"FILE://h/x"})"},
        {"7;file://h/a%2", R"({"cwd":"/a%2"})"},
        {"7;file://h/%ff", "{\"cwd\":\"/\xef\xbf\xbd\"}"},
        {"9;4;1;50", R"({"notification":{"body":"4;1;50","focus":true,"title":null}})"},
        {"777;notify;T;B;C", R"({"notification":{"body":"B;C","focus":true,"title":"T"}})"},
        {"777;notify", R"({"notification":{"body":"","focus":true,"title":null}})"},
        {"777;other;x", ""},
        {"52;c;?", R"({"clipboardRead":{"selection":"clipboard"}})"},
        {"52;ps;?", R"({"clipboardRead":{"selection":"primarySelection"}})"},
        {"52;s;?", R"({"clipboardRead":{"selection":"primarySelection"}})"},
        {"52;c;", R"({"clipboardWrite":{"data":"","selection":"clipboard"}})"},
        {"52;c;aGk=", R"({"clipboardWrite":{"data":"hi","selection":"clipboard"}})"},
        {"52;c;aGk", ""},
        {"52;c;aGl=", ""},
        {"52;c;/w==", ""},
        {"52;aGk=", R"({"clipboardWrite":{"data":"hi","selection":"clipboard"}})"},
        {"133;A", R"({"promptMarker":{"args":"","name":"A","row":0}})"},
        {"133;D;0", R"({"promptMarker":{"args":"0","name":"D","row":0}})"},
        {"1337;SetUserVar=who=w6k=", R"({"userVar":{"name":"who","value":"é"}})"},
        {"1337;SetUserVar==", R"({"userVar":{"name":"","value":""}})"},
        {"1337;SetUserVar=name", ""},
        {"1337;File=x", ""},
    };
    for (const OscCase& c : cases) EXPECT_EQ(events_of(c.payload), c.events) << c.payload;
}

TEST(Osc, BellJson) { EXPECT_EQ(to_json(OscEvent{osc_event::Bell{}}).dump(), "\"bell\""); }

TEST(Osc, PromptMarkerRowCountsTheScrollback) {
    TestTerminal t(10, 5);
    // On five rows the first 4 newlines take the cursor to the bottom and the other 10 each push a
    // line into the scrollback. `CSI 4 H` counts rows from one, so the cursor ends on row index 3
    // and the mark below must carry 10 + 3 = 13.
    t.feed(std::string(14, '\n') + "\x1b[4H");
    EXPECT_EQ(t.state.screen().scrollback().total_pushed(), 10u);
    EXPECT_EQ(events_of("133;A", &t), R"({"promptMarker":{"args":"","name":"A","row":13}})");
}

TEST(Osc, HyperlinksAreStampedAndDeduplicated) {
    TestTerminal t(10, 2);
    // x is written inside a link, y after the empty target has closed it, and z inside a link with
    // the same target but another id. Cells 0 and 2 must share number 1, so the target alone
    // decides whether a link is new.
    t.feed("\x1b]8;id=1;http://a\x1b\\x\x1b]8;;\x07y\x1b]8;id=2;http://a\x07z");
    EXPECT_EQ(t.state.screen().cell(0, 0).attrs.hyperlink, 1);
    EXPECT_EQ(t.state.screen().cell(0, 1).attrs.hyperlink, 0);
    EXPECT_EQ(t.state.screen().cell(0, 2).attrs.hyperlink, 1);
    // The last link is still open here, yet the pen shows 0: the open link is held in
    // `active_link`, apart from the pen's own attributes.
    EXPECT_EQ(t.state.pen().hyperlink, 0);
    osc::dispatch(t.state, "8;http://b");  // no ';' at all: the whole argument is the target
    EXPECT_EQ(t.state.active_link, 2);
}

TEST(Osc, HyperlinkListIsBounded) {
    TestTerminal t(10, 2);
    // Numbers start at 1 because 0 stands for no link, so 8191 distinct targets use up the numbers
    // 1 to 8191. With the slot for 0 the list then holds 8192 entries.
    for (int i = 1; i < 8192; ++i) osc::dispatch(t.state, "8;;u" + std::to_string(i));
    EXPECT_EQ(t.state.active_link, 8191);
    osc::dispatch(t.state, "8;;new");
    EXPECT_EQ(t.state.active_link, 0);
    EXPECT_EQ(t.state.hyperlink_uris.size(), 8192u);
    // A full list refuses new targets only; one that is already listed still resolves to its old
    // number.
    osc::dispatch(t.state, "8;;u5");
    EXPECT_EQ(t.state.active_link, 5);
}

TEST(Osc, UnknownNumbersAreTracedMalformedOnesAreNot) {
    testing::LogRecorder recorder;
    // The returned texts are dropped, as only the log counts here. 3 is a well-formed number that
    // nothing handles, whereas 65536 is out of range and x is no number, so those two leave no
    // line.
    events_of("3;x");
    events_of("65536;x");
    events_of("x;y");
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{"TRACE tarvic_term::osc unhandled OSC code=3"});
}

TEST(Osc, TheParserFlushesThePendingClusterFirst) {
    TestTerminal t(10, 2);
    t.feed("e\x1b]133;A\x07\xcc\x81");
    // The mark was taken with the cursor after the e, which was placed before the dispatch.
    auto events = t.state.take_osc_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(t.state.screen().cell(0, 0).text, "e\xcc\x81");
}

TEST(Osc, HexChannels) {
    // The digit count sets the scale: f becomes 15 * 17 = 255, two digits are taken as they are,
    // and 1234 keeps its high byte 0x12. A sign counts as a digit place, so `+f` is a two-place 15
    // and not 255. Outer spaces do not count, so ` a ` is 10 * 17 = 170. -1 stands for no value,
    // which no channel can equal.
    const std::pair<const char*, int> cases[] = {
        {"f", 255},   {"80", 128}, {"fff", 255},  {"1234", 0x12}, {"+f", 0x0f},
        {" a ", 170}, {"", -1},    {"12345", -1}, {"g", -1},      {"+", -1},
    };
    for (auto [text, value] : cases) {
        auto v = osc::parse_hex_channel(text);
        EXPECT_EQ(v ? int(*v) : -1, value) << text;
    }
}

}  // namespace
}  // namespace tarvic::term
