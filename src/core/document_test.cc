// Tests of front-matter documents: splitting, writing in the fixed key order, titles and readers.
#include "core/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/yaml.h"
#include "core/types/artifact.h"

namespace tarvic::document {
namespace {

// Sends documents through the splitter, the writer and the value readers, mostly as tables of
// cases. split_ok stands between the tests and extract_frontmatter and turns a failed split into a
// test failure plus an empty document. keys reduces front matter to the order of its keys, which
// several tests check apart from the values. The round-trip tests write a document, split it again
// and compare the result with what they started from.
std::vector<std::string> keys(const FrontMatter& frontmatter) {
    std::vector<std::string> out;
    for (const auto& entry : frontmatter) out.push_back(entry.first);
    return out;
}

SplitDocument split_ok(std::string_view content) {
    auto result = extract_frontmatter(content);
    // A fatal ASSERT cannot be used in a function that returns a value. This check records the
    // failure, and the empty document returned below lets the remaining cases of a table run.
    EXPECT_TRUE(result.ok()) << content << ": " << (result.ok() ? "" : result.error());
    return result.ok() ? std::move(result).value() : SplitDocument{};
}

TEST(ExtractFrontmatter, SplitsDocuments) {
    struct Case {
        const char* name;
        const char* content;
        std::vector<std::string> keys;
        const char* body;
    };
    // The names tell what each case shows. In the last one the literals are split after \xBF
    // because a hex escape takes in every hex digit that follows, and the letter b is one. The
    // case with later delimiters shows that the search stops at the first closing line.
    const Case cases[] = {
        {"front matter and body",
         "---\nid: A-1\ntitle: T\n---\n\n# T\n\nword\n",
         {"id", "title"},
         "# T\n\nword"},
        {"no front matter, leading blank lines", "\n\n# Head\ntext", {}, "# Head\ntext"},
        {"three bytes", "---", {}, ""},
        {"two bytes", "ab", {}, ""},
        {"empty", "", {}, ""},
        {"unclosed front matter", "---\nid: A-1\n", {}, "id: A-1"},
        {"opening line only", "---\n", {}, ""},
        {"closing line at once", "---\n---\nbody\n", {}, "body"},
        {"blank front matter", "---\n  \n\n---\nbody", {}, "body"},
        {"list as front matter", "---\n- a\n- b\n---\nbody", {}, "body"},
        {"text as front matter", "---\njust text\n---\nbody", {}, "body"},
        {"four dashes do not open", "----\nid: x\n----\nbody", {}, "----\nid: x\n----\nbody"},
        {"indented dashes do not open", " ---\nid: x\n---\n", {}, " ---\nid: x\n---"},
        {"trailing white space on delimiters", "---  \nid: x\n--- \t\nbody", {"id"}, "body"},
        {"later delimiters are body", "---\nid: x\n---\na\n---\nb\n", {"id"}, "a\n---\nb"},
        {"a first line of spaces stays", "---\nid: x\n---\n\n   \nb", {"id"}, "   \nb"},
        {"body keeps inner and final blank lines", "no fm\n\nx\n\n", {}, "no fm\n\nx\n"},
        {"single line without newline", "hello", {}, "hello"},
        {"byte-order mark before the front matter",
         "\xEF\xBB\xBF---\nid: x\n---\nbody",
         {"id"},
         "body"},
        {"byte-order mark before a body", "\xEF\xBB\xBF# Head\n", {}, "# Head"},
        {"byte-order mark and three bytes", "\xEF\xBB\xBF---", {}, ""},
        {"a mark later is text",
         "---\nid: x\n---\n\xEF\xBB\xBF"
         "b",
         {"id"},
         "\xEF\xBB\xBF"
         "b"},
    };
    for (const Case& c : cases) {
        SplitDocument doc = split_ok(c.content);
        EXPECT_EQ(keys(doc.frontmatter), c.keys) << c.name;
        EXPECT_EQ(doc.body, c.body) << c.name;
    }
}

TEST(ExtractFrontmatter, CrlfSplitsLikeLf) {
    std::string lf = "---\nid: A-1\ntitle: \"T\"\ntags:\n  - a\n---\n\n# T\n\nword\n";
    std::string crlf;
    for (char c : lf) {
        // The return goes in before each newline, so the delimiters, the YAML lines and the blank
        // lines of the body all end in CRLF.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    SplitDocument a = split_ok(lf);
    // The two inputs take different ways through the code: the LF body is copied in one piece, the
    // CRLF body is joined line by line, and the CRLF YAML is first copied without its returns. The
    // results must still agree.
    SplitDocument b = split_ok(crlf);
    EXPECT_EQ(a.frontmatter, b.frontmatter);
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(b.body, "# T\n\nword");
}

TEST(ExtractFrontmatter, ValuesAndKeys) {
    SplitDocument doc = split_ok(
        "---\n"
        "n: 3\n"
        "f: .inf\n"
        "g: -.Inf\n"
        "h: .NaN\n"
        "date: 2025-01-31\n"
        "color: #ff0000\n"
        "quoted: '#ff0000'\n"
        "1: int key\n"
        "true: bool key\n"
        "~: null key\n"
        "2.50: float key\n"
        "[a]: dropped\n"
        "nested: {2: x, b: {3: y}}\n"
        "dup: first\n"
        "dup: second\n"
        "anchor: &a v\n"
        "alias: *a\n"
        "---\n");
    const FrontMatter& fm = doc.frontmatter;
    // The key [a] is missing because it is a list, dup stands once at its first place, and 2.50
    // keeps its final zero because a float key is taken as written.
    EXPECT_EQ(keys(fm),
              (std::vector<std::string>{"n", "f", "g", "h", "date", "color", "quoted", "1", "true",
                                        "null", "2.50", "nested", "dup", "anchor", "alias"}));
    EXPECT_EQ(*fm.get("n"), Value(3));
    EXPECT_EQ(*fm.get("f"), Value(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(*fm.get("g"), Value(-std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(std::isnan(fm.get("h")->as_float()));
    // A plain date is not a kind of its own; it reads as text.
    EXPECT_EQ(*fm.get("date"), Value("2025-01-31"));
    EXPECT_TRUE(fm.get("color")->is_null());  // the colour is a comment
    EXPECT_EQ(*fm.get("quoted"), Value("#ff0000"));
    // The expected keys "2" and "3" are texts although the document has integers, at both levels
    // of nesting.
    Value nested = Value::map();
    nested.set("2", "x");
    Value inner = Value::map();
    inner.set("3", "y");
    nested.set("b", inner);
    EXPECT_EQ(*fm.get("nested"), nested);
    EXPECT_EQ(*fm.get("dup"), Value("second"));
    // The alias does not take on the anchor's text: its key stays and its value is null.
    EXPECT_TRUE(fm.get("alias")->is_null());

    // The integer 1 and the quoted '1' end up as the same text, so they merge like the two a
    // entries. Each key keeps its first place and takes its last value: a is 3 and "1" is y.
    FrontMatter repeated = split_ok("---\nm: {a: 1, b: 2, a: 3, 1: x, '1': y}\n---\n").frontmatter;
    Value merged = Value::map();
    merged.set("a", 3);
    merged.set("b", 2);
    merged.set("1", "y");
    EXPECT_EQ(*repeated.get("m"), merged);
}

// Keys given twice merge the same way in large maps, at the top and nested.
TEST(ExtractFrontmatter, RepeatedKeysOfLargeMaps) {
    std::string yaml = "---\nm:\n";
    // With the three entries added after the loop, m has 103, more than the 32 up to which
    // to_text_keys searches the map directly. This test therefore covers the hash map of first
    // positions.
    for (int i = 0; i < 100; ++i)
        yaml += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    yaml += "  k5: last\n  1: x\n  '1': y\n";
    for (int i = 0; i < 100; ++i) yaml += "t" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    yaml += "t7: last\n---\n";
    const FrontMatter fm = split_ok(yaml).frontmatter;
    // The key m and t0 to t99 make 101; the second t7 adds no entry.
    ASSERT_EQ(fm.size(), 101u);
    EXPECT_EQ(*fm.get("t7"), Value("last"));
    // m stands at position 0 and t0 at 1, so t7 is still at its first place, 8, with the later
    // value.
    EXPECT_EQ((fm.begin() + 8)->first, "t7");
    const Value::Map& m = fm.get("m")->as_map();
    // Of the 103 entries written, the second k5 and the second 1 merge into earlier ones. That
    // leaves k0 to k99 and then the key "1" at position 100.
    ASSERT_EQ(m.size(), 101u);
    EXPECT_EQ(m[5].key, Value("k5"));
    EXPECT_EQ(m[5].value, Value("last"));
    EXPECT_EQ(m[100].key, Value("1"));
    EXPECT_EQ(m[100].value, Value("y"));
}

TEST(ExtractFrontmatter, TellsMissingFrontMatterFromOtherShapes) {
    struct Case {
        const char* content;
        bool has_frontmatter;
        const char* non_map;  // YAML of the kept value, "" when none is kept
    };
    // Empty front matter alone does not tell whether a document has any: {} is a mapping without
    // keys and counts, while a blank block and an unclosed one do not.
    const Case cases[] = {
        {"no front matter", false, ""},    {"---\n---\nbody", false, ""},
        {"---\n  \n---\nbody", false, ""}, {"---\nkey\n", false, ""},
        {"---\na: 1\n---\n", true, ""},    {"---\n{}\n---\n", true, ""},
        {"---\n~\n---\n", true, "~"},      {"---\n- a\n- {1: b}\n---\n", true, "- a\n- {'1': b}"},
        {"---\n5\n---\n", true, "5"},
    };
    for (const Case& c : cases) {
        SplitDocument split = split_ok(c.content);
        EXPECT_EQ(split.has_frontmatter, c.has_frontmatter) << c.content;
        // An empty string in the table means that nothing is kept. The case with ~ is different:
        // there a null value is kept, so the optional must hold something.
        if (*c.non_map) {
            ASSERT_TRUE(split.non_map) << c.content;
            // The expected YAML quotes '1' because yaml::parse by itself leaves integer keys as
            // integers, while the kept value has had its keys turned into text.
            EXPECT_EQ(*split.non_map, yaml::parse(c.non_map).value()) << c.content;
            EXPECT_TRUE(split.frontmatter.empty()) << c.content;
        } else {
            EXPECT_FALSE(split.non_map) << c.content;
        }
    }
    // Keys of a kept value become text at every depth, as in a map.
    SplitDocument list = split_ok("---\n- {1: b}\n---\n");
    ASSERT_TRUE(list.non_map);
    EXPECT_TRUE(list.non_map->as_seq()[0].as_map()[0].key.is_string());
}

TEST(ExtractFrontmatter, MalformedYamlFailsWithTheReaderMessage) {
    auto result = extract_frontmatter("---\ntitle: x\nlist: [a, b\n---\nbody\n");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "did not find expected ',' or ']' at line 4 column 1, while parsing a flow sequence "
              "at line 3 column 7");
    // Lines count in the whole document, also past trimmed blank lines.
    auto shifted = extract_frontmatter("---\n\n\nkey: x: y\n---\n");
    ASSERT_FALSE(shifted.ok());
    EXPECT_NE(shifted.error().find("at line 4 column 7"), std::string::npos) << shifted.error();
}

TEST(SerializeDocumentContent, WritesDelimitedYamlThenBody) {
    EXPECT_EQ(serialize_document_content(FrontMatter(), "word"), "word");
    FrontMatter fm;
    fm.insert("id", Value("A-1"));
    EXPECT_EQ(serialize_document_content(fm, ""), "---\nid: A-1\n---\n");
    // The float keeps its fraction in the output, so it reads back as a float. The text "true" and
    // the empty text are quoted, as they would otherwise read back as a boolean and as null.
    fm.insert("num", Value(3.0));
    fm.insert("flag", Value("true"));
    fm.insert("empty", Value(""));
    EXPECT_EQ(serialize_document_content(fm, "# A\n"),
              "---\nid: A-1\nnum: 3.0\nflag: \"true\"\nempty: \"\"\n---\n# A\n");
}

TEST(SerializeDocumentContent, TextsThatLookLikeOtherKindsReadBackAsText) {
    FrontMatter fm;
    for (const char* text : {"true", "no", "null", "~", "", "123", "3.0", "0x1F", "2025-01-31",
                             ".inf", "#ff0000", "a: b", "- x", "line\nbreak", " lead", "trail "}) {
        // The keys carry the same texts behind a k, so "ka: b" and "kline\nbreak" put the quoting
        // of keys to the test as well as that of values.
        fm.insert(std::string("k") + text, Value(text));
    }
    std::string content = serialize_document_content(fm, "body");
    SplitDocument back = split_ok(content);
    EXPECT_EQ(back.frontmatter, fm) << content;
    EXPECT_EQ(back.body, "body");
}

TEST(SerializeDocumentContent, NonFiniteFloatsRoundTrip) {
    FrontMatter fm;
    fm.insert("a", Value(std::numeric_limits<double>::infinity()));
    fm.insert("b", Value(-std::numeric_limits<double>::infinity()));
    fm.insert("c", Value(2.5));
    std::string content = serialize_document_content(fm, "");
    EXPECT_EQ(content, "---\na: .inf\nb: -.inf\nc: 2.5\n---\n");
    // The maps are compared after reading the output again, so .inf and -.inf must come back as
    // floats and not as texts.
    EXPECT_EQ(split_ok(content).frontmatter, fm);
}

TEST(SerializeToIndexmap, FixedKeyOrderAndSortedNestedMaps) {
    ArtifactMetadata meta;
    meta.type = "task";
    meta.id = "A-1";
    meta.title = "T";
    meta.extra["zeta"] = FieldValue("z");
    // A number in a custom field comes out as a float, so this 3 is written as 3.0 below.
    meta.extra["Alpha"] = FieldValue(3);
    meta.extra["_under"] = FieldValue(true);
    meta.depends_on = std::vector<std::string>{"A-2"};
    meta.display = DisplayProperties{"red", "star", std::nullopt};
    auto result = serialize_to_indexmap(meta);
    ASSERT_TRUE(result.ok());
    // The fixed keys lead in their own order, whatever the order of the assignments above;
    // pipeline and stage are not set and leave no gap. The custom keys follow by byte value,
    // capital A before the underscore and the underscore before small z.
    EXPECT_EQ(keys(*result), (std::vector<std::string>{"id", "type", "title", "display",
                                                       "depends_on", "Alpha", "_under", "zeta"}));
    EXPECT_EQ(serialize_document_content(*result, "# T"),
              "---\n"
              "id: A-1\n"
              "type: task\n"
              "title: T\n"
              "display:\n"
              "  color: red\n"
              "  icon: star\n"
              "depends_on:\n"
              "  - A-2\n"
              "Alpha: 3.0\n"
              "_under: true\n"
              "zeta: z\n"
              "---\n"
              "# T");
}

TEST(SerializeToIndexmap, DisplayWithIconBeforeColorIsWrittenSorted) {
    SplitDocument doc =
        split_ok("---\ntitle: T\ndisplay:\n  icon: star\n  background: blue\n  color: red\n---\n");
    ArtifactMetadata meta = read_artifact_metadata(doc.frontmatter).value();
    // The record does not carry background, so it is missing from the output, and the nested map
    // comes out sorted, with color before icon.
    FrontMatter out = serialize_to_indexmap(meta).value();
    EXPECT_EQ(serialize_document_content(out, ""),
              "---\ntitle: T\ndisplay:\n  color: red\n  icon: star\n---\n");
}

TEST(SerializeToIndexmap, RewritingADocumentKeepsItsValues) {
    const char* content =
        "---\n"
        "zeta: [a, 'no', '3']\n"
        "title: 'true'\n"
        "type: task\n"
        "score: 3\n"
        "ratio: 0.1\n"
        "big: .inf\n"
        "flag: false\n"
        "when: 2025-01-31\n"
        "note: \"line one\\nline two\"\n"
        "id: A-1\n"
        "---\n"
        "# Body\n";
    SplitDocument doc = split_ok(content);
    ArtifactMetadata meta = read_artifact_metadata(doc.frontmatter).value();
    std::string written = serialize_document_content(serialize_to_indexmap(meta).value(), doc.body);
    // The spelling changes while the values stay: the number 3 becomes 3.0, the date is quoted
    // because it is a text, and the list in brackets is written one item per line. The body lost
    // its final newline when the document was split, so the output ends without one.
    EXPECT_EQ(written,
              "---\n"
              "id: A-1\n"
              "type: task\n"
              "title: \"true\"\n"
              "big: .inf\n"
              "flag: false\n"
              "note: \"line one\\nline two\"\n"
              "ratio: 0.1\n"
              "score: 3.0\n"
              "when: \"2025-01-31\"\n"
              "zeta:\n"
              "  - a\n"
              "  - \"no\"\n"
              "  - \"3\"\n"
              "---\n"
              "# Body");
    SplitDocument again = split_ok(written);
    // Reading the rewritten document must give the same record as the first reading, which shows
    // that the new order and quoting lost no value.
    EXPECT_EQ(read_artifact_metadata(again.frontmatter).value(), meta);
    EXPECT_EQ(again.body, doc.body);
}

TEST(SerializeToIndexmap, RefusesACustomFieldNamedLikeAReservedKey) {
    ArtifactMetadata meta;
    meta.title = "T";
    // The title is now set both as a field and as a custom entry. The two would need the same key
    // in one map, so the write is refused and neither value is dropped unnoticed.
    meta.extra["title"] = FieldValue("other");
    auto result = serialize_to_indexmap(meta);
    ASSERT_FALSE(result.ok());
    // serialize_to_indexmap adds only the words up to the first colon; the rest is the message of
    // artifact_metadata_to_yaml, passed on as it is.
    EXPECT_EQ(
        result.error(),
        "Failed to serialize frontmatter: custom field `title` has the name of a reserved key");
}

TEST(NormalizeYamlValue, SortsMapsAtEveryDepthAndDropsNonTextKeys) {
    Value inner = Value::map();
    inner.set("b", 1);
    inner.set("a", 2);
    Value map = Value::map();
    // The map inside a list shows that the sorting passes through lists, while the list itself
    // keeps its order, the map first and then "x".
    map.set("z", Value(Value::Seq{inner, "x"}));
    map.set("B", inner);
    // push takes a key of any kind, which allows the integer key that normalizing has to drop.
    map.push(Value(5), "dropped");
    Value sorted_inner = Value::map();
    sorted_inner.set("a", 2);
    sorted_inner.set("b", 1);
    Value expected = Value::map();
    // Capital letters come before small ones in byte order, so B precedes z.
    expected.set("B", sorted_inner);
    expected.set("z", Value(Value::Seq{sorted_inner, "x"}));
    EXPECT_EQ(normalize_yaml_value(map), expected);
    EXPECT_EQ(normalize_yaml_value(Value("s")), Value("s"));
}

TEST(ExtractTitleFromContent, FirstNonBlankLineMustBeAHeading) {
    struct Case {
        const char* body;
        std::optional<std::string> title;
    };
    // The heading needs one # and a space, so "#Tight" and "## Second level" give none. Blank
    // lines before it are skipped, but a line of text ends the search even if a heading follows.
    const Case cases[] = {
        {"# Word   \ntext", "Word"},
        {"\n  \n# Title here\n", "Title here"},
        {"   # Indented", "Indented"},
        {"#  Two spaces ", "Two spaces"},
        {"\xe2\x80\x83# Em space\xc2\xa0", "Em space"},  // Unicode white space trimmed
        {"## Second level", std::nullopt},
        {"#Tight", std::nullopt},
        {"# ", std::nullopt},
        {"#", std::nullopt},
        {"text\n# Later", std::nullopt},
        {"", std::nullopt},
        {"\r\n# Crlf\r\n", "Crlf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extract_title_from_content(c.body), c.title) << c.body;
    }
}

TEST(ExtractDisplay, ReadsOnlyDisplayMaps) {
    // The YAML goes through the whole splitter, so each case also depends on how the YAML reader
    // takes its value.
    auto display_of = [](const char* yaml) {
        return extract_display(split_ok(std::string("---\n") + yaml + "\n---\n").frontmatter);
    };
    // A key with nothing after it is null, which counts as an empty display and not as a missing
    // one.
    EXPECT_EQ(display_of("display:"), DisplayProperties{});
    EXPECT_EQ(display_of("display: text"), std::nullopt);
    EXPECT_EQ(display_of("other: 1"), std::nullopt);
    EXPECT_EQ(display_of("display: {color: red, background: blue}"),
              (DisplayProperties{"red", std::nullopt, std::nullopt}));
    // A known member of the wrong kind makes the whole display none, whereas the unknown
    // background above is just ignored.
    EXPECT_EQ(display_of("display: {color: 5}"), std::nullopt);
    // After a space an unquoted # starts a comment, so color is null here and stays unset; the
    // quoted form below keeps its text.
    EXPECT_EQ(display_of("display:\n  color: #ff0000"), DisplayProperties{});
    EXPECT_EQ(display_of("display:\n  color: '#ff0000'"),
              (DisplayProperties{"#ff0000", std::nullopt, std::nullopt}));
}

TEST(ExtractStringArray, TextsOnly) {
    FrontMatter fm;
    fm.insert("one", Value("A-1"));
    // The number and the null are left out of the result and are not turned into text; the order
    // of the other elements stays.
    fm.insert("mixed", Value(Value::Seq{"A-1", 5, "A-2", Value()}));
    fm.insert("number", Value(5));
    using List = std::vector<std::string>;
    EXPECT_EQ(extract_string_array(fm, "one"), List{"A-1"});
    // The extra parentheses are needed because the preprocessor would take the comma between the
    // braces as one between macro arguments.
    EXPECT_EQ(extract_string_array(fm, "mixed"), (List{"A-1", "A-2"}));
    EXPECT_EQ(extract_string_array(fm, "number"), std::nullopt);
    EXPECT_EQ(extract_string_array(fm, "missing"), std::nullopt);
}

}  // namespace
}  // namespace tarvic::document
