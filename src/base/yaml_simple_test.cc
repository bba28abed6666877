// The quick reading of simple front matter builds exactly what libyaml's reading builds (kinds,
// texts, styles and marks), and takes no text it might read otherwise.
#include "base/yaml_simple.h"

#include <gtest/gtest.h>

#include <string>

#include "base/yaml.h"

namespace tarvic::yaml {
namespace {

// Differences between two trees in everything a reader may look at; empty when there are none.
std::string simple_yaml_differences(const Value& a, const Value& b, const std::string& where) {
    std::string out;
    if (!(a == b)) out += where + ": content; ";
    if (a.mark != b.mark) {
        out += where + ": mark " + std::to_string(a.mark.line) + ":" +
               std::to_string(a.mark.column) + " vs " + std::to_string(b.mark.line) + ":" +
               std::to_string(b.mark.column) + "; ";
    }
    if (a.source != b.source || a.style != b.style || a.tag != b.tag || a.is_alias != b.is_alias) {
        out += where + ": source, style or tag; ";
    }
    if (a.is_seq() && b.is_seq() && a.as_seq().size() == b.as_seq().size()) {
        for (std::size_t i = 0; i < a.as_seq().size(); ++i) {
            out += simple_yaml_differences(a.as_seq()[i], b.as_seq()[i],
                                           where + "[" + std::to_string(i) + "]");
        }
    }
    if (a.is_map() && b.is_map() && a.as_map().size() == b.as_map().size()) {
        for (std::size_t i = 0; i < a.as_map().size(); ++i) {
            const std::string at = where + "." + std::to_string(i);
            out += simple_yaml_differences(a.as_map()[i].key, b.as_map()[i].key, at + "(key)");
            out += simple_yaml_differences(a.as_map()[i].value, b.as_map()[i].value, at);
        }
    }
    return out;
}

// What libyaml alone reads: the first document of the stream.
Value libyaml_document(std::string_view text, std::uint32_t first_line) {
    auto documents = parse_stream(text, first_line);
    EXPECT_TRUE(documents.ok()) << text;
    return documents.ok() && !documents->empty() ? std::move(documents->front()) : Value();
}

TEST(YamlSimple, ReadsTheSimpleFormAsLibyamlDoes) {
    const std::string texts[] = {
        "id: T-1\ntype: task\ntitle: Fix the login page",
        "title: Fix import timeout list 5473\npriority: high\nstatus: Done\ntags:\n  - web\n  - db",
        "tags:\n  - a\ntitle: x\n",
        // Scalars the core schema reads as other kinds, keys included.
        "n: ~\nb: true\nB: FALSE\ni: 12\nneg: x-1\nf: 2.5\nh: 0x1F\no: 0o17\ninf: .inf\nnull: 1",
        "true: yes\nNull: no\nv: 1e3\nd: 2024-01-05\nw: .5",
        // Indicators and quotes inside a scalar, runs of blanks, non-ASCII text.
        "t: a - b, [c] {d} 'e' \"f\" | g > h ? i @ j ` k % l & m * n ! o",
        "t: two  blanks\nu: caf\u00e9 \u4e2d\u6587 \U0001F600",
        "depends_on:\n  - T-2\n  - T-3\nstage: review\npipeline: ship",
        "key_with-dash: v\n_underscore: w",
    };
    for (const std::string& text : texts) {
        const std::optional<Value> simple = parse_simple_mapping(text, 2);
        ASSERT_TRUE(simple.has_value()) << text;
        EXPECT_EQ(simple_yaml_differences(*simple, libyaml_document(text, 2), "root"), "") << text;
    }
}

TEST(YamlSimple, LeavesEveryOtherTextToLibyaml) {
    const std::string texts[] = {
        "",
        "# comment\nid: 1",
        "id: 1 # comment",
        "id: a: b",
        "id: 'quoted'",
        "id: \"quoted\"",
        "id: -1",
        "id: [a, b]",
        "id: {a: 1}",
        "id: &anchor x",
        "id: *alias",
        "id: !tag x",
        "id: |\n  block",
        "id:  two",
        "id: trailing ",
        "id:\ttab",
        "id:",
        "id:\nnext: 1",
        "tags:\n- a",
        "tags:\n    - a",
        "tags:\n  - 'a'",
        "tags:\n  -",
        "  - a",
        "id: 1\n  - a",
        "id: 1\n\nnext: 2",
        "nested:\n  key: v",
        "id: 1\n---\nid: 2",
        "\"key\": 1",
        "1: one",
        "id: a\u2028b",
        "id: a\u0085b",
        "id: \ufeffa",
        "id: a\r",
    };
    for (const std::string& text : texts) {
        EXPECT_FALSE(parse_simple_mapping(text, 1).has_value()) << text;
    }
}

}  // namespace
}  // namespace tarvic::yaml
