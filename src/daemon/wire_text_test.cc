// The direct reader of messages: it checks text exactly as the JSON reader does, knows the
// compact form of a generic value, reads the hot members itself, and never answers otherwise
// than the value tree would, on well-formed, unusual and broken messages alike.
#include "daemon/wire_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/request.h"
#include "daemon/response.h"

namespace tarvic::daemon::wire::text {
namespace {

// The span of `value` as the member "v" of an object held in `document`, or none when the
// object does not check.
std::optional<Span> member_span(std::string& document, const std::string& value) {
    document = R"({"v":)" + value + "}";
    const auto members = Members::open_document(document);
    if (!members) return std::nullopt;
    const auto found = members->get("v");
    if (!found || !*found) return std::nullopt;
    return **found;
}

std::string nesting(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Values around the edges of the JSON grammar, each one well-formed or not.
std::vector<std::string> edge_values() {
    return {
        // Literals, cut or misspelt.
        "null",
        "true",
        "false",
        "nul",
        "tru",
        "fals",
        "nulL",
        "truex",
        // Numbers: integers at the 64-bit edges, "-0", fractions, exponents, out of range.
        "0",
        "-0",
        "7",
        "-7",
        "01",
        "-",
        "1.",
        ".5",
        "1.5",
        "1.50",
        "-0.0",
        "1e2",
        "1E+2",
        "1e-2",
        "2.5e",
        "1e400",
        "-1e400",
        "1e-400",
        "18446744073709551615",
        "18446744073709551616",
        "9223372036854775807",
        "-9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "1.0",
        "100000000000000000000.0",
        // Strings: the escapes as written and as not written, controls, UTF-8 and surrogates.
        R"("")",
        R"("plain")",
        R"("a\"b\\c")",
        R"("\/")",
        R"("\b\f\n\r\t")",
        R"("\u0001")",
        R"("\u001b")",
        R"("\u001B")",
        R"("\u0008")",
        R"("\u0041")",
        R"("\u007f")",
        "\"\x7f\"",
        R"("\ud83d\ude00")",
        R"("\ud83d")",
        R"("\ude00")",
        R"("\ud83d\u0041")",
        R"("\u12")",
        R"("\x")",
        "\"caf\xc3\xa9\"",
        "\"\xc3\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"tab\there\"",
        "\"unterminated",
        // Containers: empty, white space, trailing commas, missing separators, duplicates.
        "[]",
        "{}",
        "[ ]",
        "{ }",
        "[1,2]",
        "[1, 2]",
        "[1,]",
        "[,1]",
        "[1 2]",
        "{\"a\":1}",
        "{\"a\" :1}",
        "{\"a\":1,}",
        "{\"a\"}",
        "{a:1}",
        "{\"a\":1,\"a\":2}",
        "{\"\\u0061\":1}",
        "[\"x\",{\"y\":[null,true,-1.5e3]}]",
        "[1\n]",
        "[1",
        "{\"a\":",
        // Nesting at the limit (the object around the member counts) and beyond it.
        nesting(125),
        nesting(126),
        nesting(127),
    };
}

TEST(WireText, ChecksTextAsTheJsonReaderDoes) {
    for (const std::string& value : edge_values()) {
        const std::string document = R"({"v":)" + value + "}";
        EXPECT_EQ(Members::open_document(document).has_value(), json::parse(document).ok())
            << document;
    }
    // White space around the object, and anything after it.
    for (const std::string document : {" {\"v\":1}\n", "{\"v\":1} x", "{\"v\":1}}", ""}) {
        EXPECT_EQ(Members::open_document(document).has_value(), json::parse(document).ok())
            << document;
    }
}

TEST(WireText, KnowsTheCompactFormOfAGenericValue) {
    for (const std::string& value : edge_values()) {
        std::string document;
        const std::optional<Span> span = member_span(document, value);
        if (!span) continue;
        auto tree = json::parse(value);
        ASSERT_TRUE(tree.ok()) << value;
        std::string written;
        append_value(written, *tree);
        EXPECT_EQ(span->compact, written == value) << value;
        const auto raw = TextCodec<types::RawJson>::read(*span);
        ASSERT_TRUE(raw.has_value()) << value;
        EXPECT_EQ(raw->text, written) << value;
    }
}

TEST(WireText, ReadsTheHotMembersItself) {
    // A compact generic member is its own text; a grid diff's event reads without a tree.
    const std::string diff = R"({"cols":2,"rows":[{"cells":[{"t":"a\u001b"}],"row":0}]})";
    const std::string event = R"({"type":"gridDiff","session_id":"s","diff":)" + diff + "}";
    std::string document;
    const auto span = member_span(document, event);
    ASSERT_TRUE(span.has_value());
    const auto read = TextCodec<types::SessionEvent>::read(*span);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::get<types::session_event::GridDiff>(*read).diff.text, diff);

    const std::pair<std::string, std::optional<Bytes>> bytes[] = {
        {"[]", Bytes{}},
        {"[0,104,255]", Bytes{0, 104, 255}},
        {"[ 1 , 2 ]", Bytes{1, 2}},
        {"[256]", std::nullopt},
        {"[1000]", std::nullopt},
        {"[-1]", std::nullopt},
        {"[1.0]", std::nullopt},
        {"[\"1\"]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& [text, expected] : bytes) {
        std::string holder;
        const auto span_of = member_span(holder, text);
        ASSERT_TRUE(span_of.has_value()) << text;
        EXPECT_EQ(TextCodec<Bytes>::read(*span_of), expected) << text;
    }
}

// Every variation of every message reads the same through the direct reader and the tree: the
// same message, or the same error at the same place.
template <class Read, class ReadByTree>
void expect_same_reading(const std::string& payload, Read read, ReadByTree read_by_tree) {
    auto direct = read(payload);
    auto tree = read_by_tree(payload);
    ASSERT_EQ(direct.ok(), tree.ok()) << payload;
    if (direct.ok()) {
        EXPECT_TRUE(*direct == *tree) << payload;
    } else {
        EXPECT_EQ(direct.error().text(), tree.error().text()) << payload;
    }
}

void expect_same_readings(const std::string& payload) {
    expect_same_reading(payload, protocol::deserialize_request,
                        protocol::deserialize_request_by_tree);
    expect_same_reading(payload, protocol::deserialize_response,
                        protocol::deserialize_response_by_tree);
}

TEST(WireText, AnswersAsTheTreeDoesOnEveryVariation) {
    const std::string messages[] = {
        R"({"type":"WriteSession","session_id":"s1","data":[0,104,255]})",
        R"({"type":"ResizeSession","session_id":"s1","cols":65535,"rows":0})",
        R"({"type":"GetScrollbackRange","session_id":"s","start":18446744073709551615,"count":1})",
        R"({"type":"SessionEvent","event":{"type":"data","session_id":"s1","data":"aGk="}})",
        R"({"type":"SessionEvent","event":{"type":"gridDiff","session_id":"s1",)"
        R"("diff":{"rows":[{"row":0,"t":"\u001b"}],"cols":-1}}})",
        R"({"type":"SessionEvent","event":{"type":"exit","session_id":"s","exit_code":-9,)"
        R"("should_remove":true}})",
        R"({"type":"ScrollbackRange","session_id":"s1","start":7,"range":{"rows":[1.5]}})",
        R"({"type":"GitAuthPoll","status":"error","message":"x"})",
    };
    const char replacements[] = {' ', '"', '\\', '0', '-', ',', '}', '\x80'};
    for (const std::string& message : messages) {
        expect_same_readings(message);
        for (std::size_t pos = 0; pos < message.size(); ++pos) {
            for (char c : replacements) {
                std::string changed = message;
                changed[pos] = c;
                expect_same_readings(changed);
            }
            expect_same_readings(message.substr(0, pos));
            expect_same_readings(message.substr(0, pos) + message.substr(pos + 1));
        }
    }
    // Keys and tags with escapes, keys given twice, values of the wrong kind.
    const std::string unusual[] = {
        R"({"typ\u0065":"Ping"})",
        R"({"type":"P\u0069ng"})",
        R"({"type":"Ping","type":"Ping"})",
        R"({"type":"KillSession","session_id":"s","remove":true,"remove":true})",
        R"({"type":"KillSession","session_id":"s","remove":true,"x":1,"x":2})",
        R"({"type":"WriteSession","session_id":"s\n","data":[1,2,3]})",
        R"({"type":"WriteSession","session_id":null,"data":[1]})",
        R"({"type":"ResizeSession","session_id":"s","cols":-0,"rows":1})",
        R"({"type":"ResizeSession","session_id":"s","cols":1e1,"rows":1})",
        R"({"type":"SessionEvent","event":{"type":"exit","session_id":"s","exit_code":-0,)"
        R"("should_remove":false}})",
        R"({"type":"SessionEvent","event":{"type":"exit","session_id":"s","exit_code":)"
        R"(-2147483649,"should_remove":false}})",
        R"({"type":"ListSessions","project_path":null})",
        R"({"type":"SubscribeSession","session_id":"s","subscriber_tag":null})",
        R"({"type":"Sessions","sessions":[]})",
    };
    for (const std::string& message : unusual) expect_same_readings(message);
}

}  // namespace
}  // namespace tarvic::daemon::wire::text
