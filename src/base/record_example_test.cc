// A small record read the way the domain readers read theirs: required, optional, enum and list
// members and an internally tagged union, from JSON text and from YAML-like values built in code.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/record.h"

namespace tarvic::rec {
namespace {

// Reads a Task out of JSON text and out of values built in code, then compares the fields or the
// exact error text. From JSON, read_json parses the text and hands the tree to read_task, which
// opens a MapReader, asks for its keys one by one and passes the value under "shape" to
// read_shape, which opens a second MapReader on that nested map. TRY leaves a reader at the first
// error, so the order in which keys are asked for decides which message comes out. The name tables
// and the code that uses their indexes must stay in step.
enum class Priority { Low, Medium, High };
// Position is meaning here: read_enum casts the index of the matched name, so "medium" at index 1
// becomes Priority::Medium. Reordering only the enum or only the table would still compile and
// give wrong priorities.
constexpr std::array<std::string_view, 3> PRIORITY_NAMES{"low", "medium", "high"};

struct Circle {
    double radius = 0;
};
struct Rect {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
using Shape = std::variant<Circle, Rect>;
// read_shape takes index 0 as Circle and any other index as Rect, so a third name added here would
// be read as a Rect until it gets its own branch.
constexpr std::array<std::string_view, 2> SHAPE_KINDS{"circle", "rect"};

struct Task {
    std::string title;
    std::optional<std::string> owner;
    // Not a fallback: the key is required, so a successful read overwrites this value.
    Priority priority = Priority::Low;
    std::vector<std::string> tags;
    Shape shape;
};

// The tag is asked for before the members, so {"radius": 1} fails on the absent `kind` although
// the radius is there. Keys that belong to the other variant are skipped like unknown ones.
R<Shape> read_shape(const Value& value) {
    MapReader m = TRY(MapReader::open(value, "internally tagged enum Shape"));
    if (TRY(m.tag_index("kind", SHAPE_KINDS)) == 0) {
        return Shape{Circle{TRY(m.required("radius", read_f64))}};
    }
    // Braced initialisers run left to right, so a rect with neither key reports `width`, not
    // `height`.
    return Shape{Rect{TRY(m.required("width", read_u32)), TRY(m.required("height", read_u32))}};
}

R<Task> read_task(const Value& value) {
    MapReader m = TRY(MapReader::open(value, "struct Task"));
    Task task;
    task.title = TRY(m.required("title", read_string));
    task.owner = TRY(m.optional("owner", read_string));
    task.priority = TRY(m.required("priority", enum_reader<Priority>(PRIORITY_NAMES)));
    // optional rather than with_default, because null must count as no tags: with_default would
    // pass the null to read_strings, which rejects it as not a sequence.
    task.tags = TRY(m.optional("tags", read_strings)).value_or(std::vector<std::string>{});
    task.shape = TRY(m.required("shape", read_shape));
    return task;
}

// "ok" or the reader's message with its position.
std::string read_task_json(std::string_view text, Task* out = nullptr) {
    auto task = read_json(text, read_task);
    if (!task.ok()) return task.error().text();
    // Written only on success; after an error the caller's Task keeps what it held before.
    if (out) *out = *task;
    return "ok";
}

// The first text puts `shape` before `title`, `kind` last inside the shape, and adds an unknown
// key `extra`, to show that neither source order nor extra keys matter.
TEST(RecordExample, ReadsFromJsonWithTheTagAnywhere) {
    Task task;
    ASSERT_EQ(read_task_json(R"({"shape": {"height": 3, "width": 2, "kind": "rect"}, "extra": [{}],
                            "tags": ["a", "b"], "priority": "high", "title": "T", "owner": null})",
                             &task),
              "ok");
    EXPECT_EQ(task.title, "T");
    EXPECT_EQ(task.owner, std::nullopt);
    EXPECT_EQ(task.priority, Priority::High);
    EXPECT_EQ(task.tags, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(std::holds_alternative<Rect>(task.shape));
    EXPECT_EQ(std::get<Rect>(task.shape).width, 2u);
    EXPECT_EQ(std::get<Rect>(task.shape).height, 3u);

    // Reuses the Task of the first read. The whole object is assigned, so the tags "a" and "b" do
    // not survive, and the shape changes from Rect to Circle. The radius is the integer 1, which
    // read_f64 accepts.
    ASSERT_EQ(read_task_json(R"({"title": "", "owner": "me", "priority": "low", "tags": null,
                            "shape": {"kind": "circle", "radius": 1}})",
                             &task),
              "ok");
    EXPECT_EQ(task.owner, "me");
    EXPECT_TRUE(task.tags.empty());
    EXPECT_EQ(std::get<Circle>(task.shape).radius, 1.0);
}

TEST(RecordExample, JsonErrorsNameTheFaultAndItsPlace) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string shape = R"("shape": {"kind": "circle", "radius": 1})";
    // Some texts hold several faults, and the expected one is the first reached: {"title": 5} also
    // lacks `priority` and `shape`, but `title` is read first. Columns count from 1; in the text
    // with two titles the second key starts at column 16, after the 15 characters {"title": "t",
    // and a space.
    const Case cases[] = {
        {"[]", "invalid type: sequence, expected struct Task at line 1 column 1"},
        {R"({"title": "t", "priority": "low"})", "missing field `shape` at line 1 column 1"},
        {"{\"priority\": \"low\", " + shape + "}", "missing field `title` at line 1 column 1"},
        {R"({"title": "t", "title": "u"})", "duplicate field `title` at line 1 column 16"},
        {R"({"title": 5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"title": "t", "priority": "High"})",
         "unknown variant `High`, expected one of `low`, `medium`, `high` at line 1 column 28"},
        {R"({"title": "t", "priority": null})",
         "invalid type: unit value, expected variant identifier at line 1 column 28"},
        {R"({"title": "t", "priority": "low", "tags": "a"})",
         "invalid type: string \"a\", expected a sequence at line 1 column 43"},
        {R"({"title": "t", "priority": "low", "tags": ["a", 1]})",
         "invalid type: integer `1`, expected a string at line 1 column 49"},
        {R"({"title": "t", "priority": "low", "shape": "rect"})",
         "invalid type: string \"rect\", expected internally tagged enum Shape at line 1 column "
         "44"},
        {R"({"title": "t", "priority": "low", "shape": {"radius": 1}})",
         "missing field `kind` at line 1 column 44"},
        {R"({"title": "t", "priority": "low", "shape": {"kind": 1}})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 53"},
        {R"({"title": "t", "priority": "low", "shape": {"kind": "square"}})",
         "unknown variant `square`, expected `circle` or `rect` at line 1 column 53"},
        {R"({"title": "t", "priority": "low", "shape": {"kind": "rect", "kind": "rect"}})",
         "duplicate field `kind` at line 1 column 61"},
        {R"({"title": "t", "priority": "low", "shape": {"kind": "rect", "width": 1}})",
         "missing field `height` at line 1 column 44"},
        {"{\"title\": \"t\", \"priority\": \"low\",\n \"shape\": {\"kind\": \"rect\", \"width\": "
         "-2}}",
         "invalid value: integer `-2`, expected u32 at line 2 column 37"},
        {R"({"title": "t", "priority": "low", "shape": {"kind": "rect", "width": 1.5}})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 70"},
        {R"({"title": "t", "priority": "low", "shape": {"kind": "circle", "radius": "1"}})",
         "invalid type: string \"1\", expected f64 at line 1 column 73"},
        {"{\"title\": \"t\",}", "trailing comma at line 1 column 15"},
        {"{\"title\": \"t\"} {}", "trailing characters at line 1 column 16"},
    };
    // The last two texts fail in the parser, before read_task runs, so their absent `priority` is
    // not mentioned. The text is printed on failure to tell which case broke.
    for (const Case& c : cases) EXPECT_EQ(read_task_json(c.text), c.expected) << c.text;
}

// Values as the YAML reader builds them: plain scalars keep their text; built in code, no marks.
Value plain(Value value, std::string source) {
    value.source = std::move(source);
    value.style = ScalarStyle::Plain;
    return value;
}

// A valid task that each case below alters in one key. Without marks, the expected messages end
// without a position.
Value task_value() {
    Value shape = Value::map();
    shape.set("radius", plain(Value(2.5), "2.5"));
    shape.set("kind", plain(Value("circle"), "circle"));
    Value tags = Value::seq();
    tags.push(Value("x"));
    Value task = Value::map();
    task.set("title", Value("T"));
    task.set("priority", plain(Value("medium"), "medium"));
    task.set("tags", tags);
    task.set("shape", shape);
    return task;
}

TEST(RecordExample, ReadsFromYamlLikeValues) {
    auto task = read_task(task_value());
    ASSERT_TRUE(task.ok()) << task.error().text();
    EXPECT_EQ(task->priority, Priority::Medium);
    EXPECT_EQ(task->tags, std::vector<std::string>{"x"});
    EXPECT_EQ(std::get<Circle>(task->shape).radius, 2.5);

    struct Case {
        std::string key;
        Value value;
        std::string expected;
    };
    // The plain null under `owner` reads as absent, while the same kind of value under `title` is
    // an error. The plain 3 under `priority` is taken as the name "3", so it fails as an unknown
    // variant and not as a wrong type.
    const Case cases[] = {
        {"title", plain(Value(5), "5"), "invalid type: integer `5`, expected a string"},
        {"title", plain(Value(), ""), "invalid type: unit value, expected a string"},
        {"owner", plain(Value(), "~"), "ok"},
        {"priority", plain(Value(3), "3"),
         "unknown variant `3`, expected one of `low`, `medium`, `high`"},
        {"tags", Value("x"), "invalid type: string \"x\", expected a sequence"},
        {"shape", Value::seq(), "invalid type: sequence, expected internally tagged enum Shape"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so one case's change cannot reach the next.
        Value value = task_value();
        // This has to replace the entry already there: a second entry under the same key would
        // make the reader report a duplicate field instead of the expected message.
        value.set(c.key, c.value);
        auto result = read_task(value);
        EXPECT_EQ(result.ok() ? "ok" : result.error().text(), c.expected) << c.key;
    }
}

}  // namespace
}  // namespace tarvic::rec
