// Helpers for the database tests: a temporary directory and short queries through the
// project's own connection.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/test_clock.h"
#include "db/connection.h"
#include "tests/support/temp_dir.h"

namespace tarvic::db::testing {

using ::tarvic::TestClock;
using ::tarvic::testing::TempDir;

// Runs SQL that must succeed.
inline void exec(Database& db, std::string_view sql) {
    auto result = db.execute_batch(sql);
    ASSERT_TRUE(result.ok()) << result.error().message() << "\n" << sql;
}

// The text column `column` of every row; NULL reads as "<null>".
inline std::vector<std::string> texts(Database& db, std::string_view sql, int column = 0) {
    std::vector<std::string> out;
    auto statement = Statement::prepare(db, sql);
    EXPECT_TRUE(statement.ok()) << statement.error().message();
    if (!statement.ok()) return out;
    EXPECT_TRUE(statement->bind_all({}).ok());
    while (true) {
        auto row = statement->step();
        EXPECT_TRUE(row.ok()) << row.error().message();
        if (!row.ok() || !*row) break;
        auto value = statement->optional_text(column);
        EXPECT_TRUE(value.ok()) << value.error().message();
        out.push_back(value.ok() && *value ? **value : "<null>");
    }
    return out;
}

// The integer in the first column of the first row.
inline std::int64_t integer(Database& db, std::string_view sql) {
    auto statement = Statement::prepare(db, sql);
    EXPECT_TRUE(statement.ok()) << statement.error().message();
    if (!statement.ok()) return -1;
    EXPECT_TRUE(statement->bind_all({}).ok());
    auto row = statement->step();
    EXPECT_TRUE(row.ok() && *row);
    if (!row.ok() || !*row) return -1;
    auto value = statement->integer(0);
    EXPECT_TRUE(value.ok()) << value.error().message();
    return value.ok() ? *value : -1;
}

}  // namespace tarvic::db::testing
