// Fixtures shared by the comment database and comment store tests.
#pragma once

#include <memory>
#include <string>

#include "db/comment_provider.h"
#include "db/test_util.h"

namespace tarvic::db::testing {

// 2025-03-04 at the given UTC hour, minute and second.
inline TimePoint at(int hour, int minute = 0, int second = 0) {
    return TimePoint(std::chrono::seconds(1741046400 + hour * 3600 + minute * 60 + second));
}

inline CommentThread make_thread(const std::string& id, const std::optional<std::string>& artifact,
                                 const std::string& author, TimePoint time,
                                 CommentState state = CommentState::Open) {
    CommentThread thread;
    thread.id = id;
    thread.artifact_id = artifact;
    thread.author = author;
    thread.timestamp = time;
    thread.state = state;
    thread.text = "text of " + id;
    return thread;
}

inline CommentReply make_reply(const std::string& id, TimePoint time) {
    return CommentReply{id, "bob", time, "reply " + id, CommentOrigin::User};
}

// A database file in a temporary directory, stores on it, and a second connection for checks.
class CommentFixture : public ::testing::Test {
  protected:
    std::unique_ptr<DbCommentProvider> store(const std::string& project_id = "p1") {
        auto db = open_at(m_dir / "tarvic.db");
        EXPECT_TRUE(db.ok()) << db.error().message();
        return std::make_unique<DbCommentProvider>(project_id, std::move(db).value(), m_clock);
    }
    Database& raw() {
        if (!m_raw) m_raw.emplace(std::move(open_at(m_dir / "tarvic.db")).value());
        return *m_raw;
    }
    void add(CommentProvider& store, const CommentThread& thread) {
        auto added = store.add_comment(thread);
        ASSERT_TRUE(added.ok()) << added.error();
    }
    // The ids of the threads in order.
    static std::vector<std::string> ids(const std::vector<CommentThread>& threads) {
        std::vector<std::string> out;
        for (const CommentThread& thread : threads) out.push_back(thread.id);
        return out;
    }

    TempDir m_dir;
    TestClock m_clock{at(12)};
    std::optional<Database> m_raw;
};

}  // namespace tarvic::db::testing
