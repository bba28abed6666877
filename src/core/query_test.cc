// Tests of matching artifacts against a search query.
#include "core/query.h"

#include <gtest/gtest.h>

namespace tarvic::query {
namespace {

// Checks matches_query against one sample artifact, and sort_and_page on small records that
// remember their listing position. The sample's values are near misses on purpose, so that a
// looser comparison or a wider search would make a row fail.
Artifact sample() {
    Artifact a;
    a.id = "TRV-k3x9qa";
    a.type = "task";
    a.title = "Fix the Login page";
    a.body = "# Fix the Login page\n\nThe ÉCRAN d'accueil fails.";
    // "zebra" occurs only in this front matter, not in the title, body or id, so a match on it
    // would mean that `content` was searched.
    a.content = "---\nowner: zebra\n---\n" + a.body;
    // Turned into text, the number, the boolean and the list's one element would equal the values
    // "3", "true" and "open" asked for below.
    a.fields = {{"status", FieldValue("open")},
                {"points", FieldValue(3.0)},
                {"flag", FieldValue(true)},
                {"tags", FieldValue(FieldValue::List{"open"})}};
    return a;
}

TEST(MatchesQuery, Conditions) {
    struct Case {
        const char* name;
        ArtifactQuery query;
        bool matches;
    };
    // Each helper sets a single condition, so a failing row points at that condition alone.
    auto text = [](const char* q) {
        ArtifactQuery query;
        query.query = q;
        return query;
    };
    auto type = [](const char* t) {
        ArtifactQuery query;
        query.artifact_type = t;
        return query;
    };
    auto field = [](const char* key, const char* value) {
        ArtifactQuery query;
        query.field_values = {{key, value}};
        return query;
    };
    std::vector<Case> cases = {
        {"no condition", ArtifactQuery{}, true},
        {"type equal", type("task"), true},
        {"type is case-sensitive", type("Task"), false},
        {"upper-case query matches lower-case title", text("LOGIN PAGE"), true},
        {"query in body", text("fails"), true},
        {"non-ASCII lower-casing", text("écran"), true},
        {"query in id", text("k3X9"), true},
        {"front matter only", text("zebra"), false},
        {"empty query", text(""), true},
        {"text field", field("status", "open"), true},
        {"text field other value", field("status", "Open"), false},
        {"number never matches its text", field("points", "3"), false},
        {"boolean never matches", field("flag", "true"), false},
        {"list never matches", field("tags", "open"), false},
        {"missing field", field("nope", ""), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matches_query(sample(), c.query), c.matches) << c.name;
    }
}

TEST(MatchesQuery, AllConditionsMustHold) {
    ArtifactQuery query;
    query.artifact_type = "task";
    query.query = "login";
    // `points` holds a number, so this last condition fails while the others hold; removing it
    // below is enough to make the artifact match.
    query.field_values = {{"status", "open"}, {"points", "3"}};
    EXPECT_FALSE(matches_query(sample(), query));
    query.field_values.pop_back();
    EXPECT_TRUE(matches_query(sample(), query));
}

TEST(MatchesQuery, ArtifactWithoutTypeOrIdFailsThoseConditions) {
    Artifact a = sample();
    a.type.reset();
    a.id.reset();
    ArtifactQuery query;
    query.query = "k3x9";
    EXPECT_FALSE(matches_query(a, query));
    // Starts afresh because the text condition would fail by itself and hide the result of the
    // type check.
    query = ArtifactQuery{};
    // An empty type is still a condition that is set, and an artifact without a type does not
    // equal it.
    query.artifact_type = "";
    EXPECT_FALSE(matches_query(a, query));
}

// Only the title takes part in sorting; `listed` tells hits with equal titles apart.
struct Titled {
    std::string title;
    int listed;
};

// The listing positions of the page.
std::vector<int> page_of(std::vector<Titled> hits, std::size_t offset,
                         std::optional<std::size_t> limit) {
    ArtifactQuery query;
    query.offset = offset;
    query.limit = limit;
    std::vector<int> out;
    for (const Titled& hit : sort_and_page(std::move(hits), query, &Titled::title)) {
        out.push_back(hit.listed);
    }
    return out;
}

TEST(SortAndPage, StableByTitleBytesThenPaged) {
    // Bytes: "B" < "a" < "b" < "\u00e9"; the two "a"s keep their listing order.
    const std::vector<Titled> hits = {{"b", 0}, {"a", 1}, {"\u00e9", 2}, {"B", 3}, {"a", 4}};
    struct Case {
        std::size_t offset;
        std::optional<std::size_t> limit;
        std::vector<int> page;
    };
    // The full order is 3, 1, 4, 0, 2. Offset 1 with limit 2 keeps 1 and 4; offset 3 with limit 10
    // stops at the end; offsets 5 and 9 leave an empty page.
    const Case cases[] = {
        {0, std::nullopt, {3, 1, 4, 0, 2}},
        {2, std::nullopt, {4, 0, 2}},
        {1, 2, {1, 4}},
        {3, 10, {0, 2}},
        {5, std::nullopt, {}},
        {9, 1, {}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        // The 99 only labels a row without a limit in the failure text.
        EXPECT_EQ(page_of(hits, c.offset, c.limit), c.page)
            << c.offset << " " << c.limit.value_or(99);
    }
}

}  // namespace
}  // namespace tarvic::query
