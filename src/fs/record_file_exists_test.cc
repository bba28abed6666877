// Whether a record's file is there, whether or not it reads as a record: what keeps a create from
// replacing a file that failed to load.
#include <gtest/gtest.h>

#include "fs/provider.h"
#include "tests/support/temp_project.h"

namespace tarvic::fs {
namespace {

TEST(RecordFileExists, CountsUnreadableFilesAndRefusesBadNames) {
    testing::TempProject p;
    p.write("templates/task.md", "---\nschema: {}\n---\n");
    p.write("templates/broken.md", "---\nschema: [\n---\n");
    p.write("actions/broken.md", "---\nmodes: {a: run}\n---\n");
    p.write("pipelines/broken.md", "no front matter");
    auto loaded = FsProjectProvider::load(p.dir(), p.dir());
    ASSERT_TRUE(loaded.ok());
    const FsProjectProvider& s = *loaded;
    ASSERT_EQ(s.get_template("broken"), nullptr);
    ASSERT_FALSE(s.get_action("broken"));

    EXPECT_TRUE(s.record_file_exists(RecordKind::Template, "task"));
    EXPECT_TRUE(s.record_file_exists(RecordKind::Template, "broken"));
    EXPECT_TRUE(s.record_file_exists(RecordKind::Action, "broken"));
    EXPECT_TRUE(s.record_file_exists(RecordKind::Pipeline, "broken"));
    EXPECT_FALSE(s.record_file_exists(RecordKind::Pipeline, "task"));
    EXPECT_FALSE(s.record_file_exists(RecordKind::Action, "Broken"));
    EXPECT_FALSE(s.record_file_exists(RecordKind::Action, "x/../broken"));
    EXPECT_FALSE(s.record_file_exists(RecordKind::Template, "../templates/task"));
    EXPECT_FALSE(s.record_file_exists(RecordKind::Action, ""));
}

}  // namespace
}  // namespace tarvic::fs
