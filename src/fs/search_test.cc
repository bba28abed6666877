// Tests of artifact search in the file-system store: filters, order, offset and limit.
#include <gtest/gtest.h>

#include "fs/provider.h"
#include "tests/support/temp_project.h"

namespace tarvic::fs {
namespace {

using testing::TempProject;

class SearchTest : public ::testing::Test {
  protected:
    // The titles mix upper and lower case and use "Banana" twice, to test the order. The last
    // three files test what is listed: one with broken front matter, one without an id directly
    // under artifacts, and one that is not markdown.
    void SetUp() override {
        write("task", "T-1", "Banana", "status: open\n", "Ripe fruit.");
        write("task", "T-2", "apple", "status: done\n", "Green APPLE pie.");
        write("task", "T-3", "Cherry", "status: open\npoints: 3\n", "Red.");
        write("bug", "B-1", "Banana", "status: open\n", "Yellow.");
        write("bug", "B-2", "Zebra", "", "Stripes.");
        p.write("artifacts/bug/broken.md", "---\ntitle: [\n---\n");
        p.write("artifacts/loose.md", "---\ntitle: Loose\n---\n");
        p.write("artifacts/bug/notes.txt", "not markdown");
    }

    // The closing "---" follows `extra` directly, so `extra` must be empty or consist of whole
    // lines that end in a newline.
    void write(const std::string& type, const std::string& id, const std::string& title,
               const std::string& extra, const std::string& body) {
        p.write("artifacts/" + type + "/" + id + ".md", "---\nid: " + id + "\ntype: " + type +
                                                            "\ntitle: " + title + "\n" + extra +
                                                            "---\n" + body + "\n");
    }

    // The ids (or titles for artifacts without one) of the hits, in order.
    std::string search(ArtifactQuery query) {
        // Loads the store anew for each search, so it sees the files as they are on disk at that
        // moment.
        auto store = FsProjectProvider::load(p.dir(), p.dir());
        EXPECT_TRUE(store.ok());
        std::string out;
        for (const Artifact& artifact : store->search_artifacts(query)) {
            if (!out.empty()) out += " ";
            out += artifact.id.value_or(artifact.title);
        }
        return out;
    }

    TempProject p;
};

// Titles compare by byte, so capitals come before small letters: "Zebra" starts with 90 and
// "apple" with 97, which puts T-2 last.
TEST_F(SearchTest, SortsByTitleBytesKeepingListingOrderForEqualTitles) {
    // Listing order: bug/B-1, bug/B-2, loose.md, task/T-1, ...; "Banana" twice keeps bug first.
    EXPECT_EQ(search({}), "B-1 T-1 T-3 Loose B-2 T-2");
}

TEST_F(SearchTest, Filters) {
    struct Case {
        const char* name;
        ArtifactQuery query;
        const char* hits;
    };
    auto make = [](std::optional<std::string> type, std::optional<std::string> text,
                   std::vector<std::pair<std::string, std::string>> fields) {
        ArtifactQuery query;
        query.artifact_type = std::move(type);
        query.query = std::move(text);
        query.field_values = std::move(fields);
        return query;
    };
    // The path case would lead back to the real task folder if it were joined to the artifacts
    // folder, so it must find nothing. "points: 3" is a number in the front matter and does not
    // equal the text "3". In the last case B-1 has the text and the status but not the type, while
    // T-2 and T-3 lack "an", which leaves T-1.
    std::vector<Case> cases = {
        {"type", make("task", {}, {}), "T-1 T-3 T-2"},
        {"type without directory", make("epic", {}, {}), ""},
        {"type with path characters", make("../artifacts/task", {}, {}), ""},
        {"text in body, any case", make({}, "apple", {}), "T-2"},
        {"text in id", make({}, "b-2", {}), "B-2"},
        {"text nowhere but front matter", make({}, "status", {}), ""},
        {"field text", make({}, {}, {{"status", "open"}}), "B-1 T-1 T-3"},
        {"field number never matches", make({}, {}, {{"points", "3"}}), ""},
        {"all conditions", make("task", "an", {{"status", "open"}}), "T-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(search(c.query), c.hits) << c.name;
}

TEST_F(SearchTest, OffsetAndLimit) {
    struct Case {
        std::size_t offset;
        std::optional<std::size_t> limit;
        const char* hits;
    };
    // The tasks sort as T-1, T-3, T-2. Offset 1 with limit 1 skips T-1 and takes T-3. An offset at
    // or past the end gives nothing, a limit of 0 means no hits, no limit means all the rest, and
    // a limit beyond the end is harmless.
    std::vector<Case> cases = {
        {0, 2, "T-1 T-3"}, {1, 1, "T-3"}, {2, std::nullopt, "T-2"}, {3, std::nullopt, ""},
        {9, 1, ""},        {0, 0, ""},    {2, 100, "T-2"},
    };
    for (const Case& c : cases) {
        ArtifactQuery query;
        query.artifact_type = "task";
        query.offset = c.offset;
        query.limit = c.limit;
        EXPECT_EQ(search(query), c.hits) << c.offset;
    }
}

TEST_F(SearchTest, HitsCarryTheirListedPath) {
    auto store = FsProjectProvider::load(p.dir(), p.dir());
    ArtifactQuery query;
    // Matches the title "Zebra" whatever the letter case.
    query.query = "zebra";
    std::vector<Artifact> hits = store->search_artifacts(query);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, p.path("artifacts/bug/B-2.md").string());
    EXPECT_EQ(hits[0].file_name, "B-2.md");
}

// Enough files for the store to load them on several threads: the order is still the listing's.
TEST(SearchManyTest, EqualTitlesKeepListingOrderAcrossLoadingBatches) {
    TempProject p;
    std::vector<std::string> expected[3];  // ids by title, in listing order
    for (int n = 0; n < 1200; ++n) {
        const std::string type = n % 2 == 0 ? "bug" : "task";
        // Adding 10000 keeps every number at five digits, so the order of the file names is also
        // the order of the numbers.
        const std::string id = "A-" + std::to_string(10000 + n);
        // Multiples of 97 from 0 to 1164 get broken front matter. These 13 files must drop out
        // without disturbing the order of their neighbours.
        if (n % 97 == 0) {
            p.write("artifacts/" + type + "/" + id + ".md", "---\ntitle: [\n---\n");
            continue;
        }
        p.write("artifacts/" + type + "/" + id + ".md",
                "---\nid: " + id + "\ntitle: T" + std::to_string(n % 3) + "\n---\nBody.\n");
    }
    // The listing takes the bug folder before the task folder, so even numbers come before odd
    // ones within each title.
    for (const std::string type : {"bug", "task"}) {
        for (int n = 0; n < 1200; ++n) {
            if (n % 97 != 0 && (n % 2 == 0) == (type == "bug")) {
                expected[n % 3].push_back("A-" + std::to_string(10000 + n));
            }
        }
    }
    auto store = FsProjectProvider::load(p.dir(), p.dir());
    ASSERT_TRUE(store.ok());
    ArtifactQuery query;
    query.offset = 5;
    query.limit = 1000;
    std::vector<std::string> ids;
    for (const Artifact& artifact : store->search_artifacts(query)) {
        ids.push_back(artifact.id.value_or("?"));
    }
    std::vector<std::string> all;
    for (const auto& titled : expected) all.insert(all.end(), titled.begin(), titled.end());
    // 1200 files less the 13 broken ones. This is an assert because the slice below reaches up to
    // position 1005.
    ASSERT_EQ(all.size(), 1187u);
    EXPECT_EQ(ids, std::vector<std::string>(all.begin() + 5, all.begin() + 1005));
}

}  // namespace
}  // namespace tarvic::fs
