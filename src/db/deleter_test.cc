// Deleting an artifact with its comments, on a real project directory and a real database.
#include "core/deleter.h"

#include <gtest/gtest.h>

#include "db/comment_test_util.h"
#include "fs/provider.h"
#include "tests/support/temp_project.h"

namespace tarvic::db::testing {
namespace {

// Runs the deletion against a document on disk and comment rows in a database, then checks the
// result, the file and the rows separately. The fixture writes one valid task document before each
// test, and project() loads the directory when called, so a test that changes the document must do
// so first. A failed lookup leaves everything in place, while a comment failure comes back inside
// a successful result.
constexpr std::string_view ARTIFACT = "artifacts/task/TST-abc123.md";

class DeleteArtifact : public CommentFixture {
  protected:
    DeleteArtifact() {
        m_project.write(ARTIFACT, "---\nid: TST-abc123\ntype: task\ntitle: Fix login\n---\nBody\n");
    }
    fs::FsProjectProvider project() {
        auto loaded = fs::FsProjectProvider::load(m_project.dir(), m_project.dir());
        EXPECT_TRUE(loaded.ok());
        return std::move(loaded).value();
    }
    tarvic::testing::TempProject m_project;
};

TEST_F(DeleteArtifact, RemovesTheDocumentThenItsComments) {
    auto comments = store();
    for (const char* id : {"comment-1-a", "comment-2-a", "comment-3-a"}) {
        add(*comments, make_thread(id, "TST-abc123", "amy", at(9)));
    }
    // A comment on another artifact must survive, which shows that the deletion is limited to the
    // given id.
    add(*comments, make_thread("comment-4-a", "TST-other1", "amy", at(9)));

    auto result = deleter::delete_artifact_with_comments("TST-abc123", project(), *comments);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, (deleter::DeleteResult{"TST-abc123", "Fix login", "task", 3, std::nullopt}));
    EXPECT_FALSE(m_project.exists(ARTIFACT));
    EXPECT_EQ(texts(raw(), "SELECT id FROM comments"), std::vector<std::string>{"comment-4-a"});
}

TEST_F(DeleteArtifact, UnknownIdTouchesNothing) {
    auto comments = store();
    // The comment exists although no document has this id, so its survival shows that a failed
    // lookup stops before the comments.
    add(*comments, make_thread("comment-1-a", "TST-zzzzzz", "amy", at(9)));

    auto result = deleter::delete_artifact_with_comments("TST-zzzzzz", project(), *comments);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Artifact 'TST-zzzzzz' not found.");
    EXPECT_EQ(texts(raw(), "SELECT id FROM comments"), std::vector<std::string>{"comment-1-a"});
    EXPECT_TRUE(m_project.exists(ARTIFACT));
}

TEST_F(DeleteArtifact, UnparsableDocumentIsNotFound) {
    // The unclosed bracket is invalid YAML, so the file yields no id and gets the same answer as
    // an unknown one.
    m_project.write(ARTIFACT, "---\ntitle: [unclosed\n---\n");
    auto comments = store();
    auto result = deleter::delete_artifact_with_comments("TST-abc123", project(), *comments);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Artifact 'TST-abc123' not found.");
    EXPECT_TRUE(m_project.exists(ARTIFACT));
}

TEST_F(DeleteArtifact, FailingCommentStoreIsReportedNotFatal) {
    auto comments = store();
    // The tables are dropped after the store is created, so the failure arises in the deletion
    // itself.
    exec(raw(), "DROP TABLE comment_replies; DROP TABLE comments;");

    auto result = deleter::delete_artifact_with_comments("TST-abc123", project(), *comments);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->comments_deleted, 0u);
    ASSERT_TRUE(result->comment_error.has_value());
    EXPECT_EQ(result->comment_error->rfind("SQLite error: ", 0), 0u) << *result->comment_error;
    // The document stays deleted: the comment failure does not bring it back.
    EXPECT_FALSE(m_project.exists(ARTIFACT));
}

}  // namespace
}  // namespace tarvic::db::testing
