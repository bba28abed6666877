// The schema of the per-user database as an ordered list of migrations, and the runner that brings
// a database up to the newest version on every open.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "db/connection.h"

namespace tarvic::db::migrations {

struct Migration {
    std::uint32_t version;
    std::string_view description;
    // One or more statements, run as one batch.
    std::string_view sql;
};

// Every migration, versions 1 to 16 in ascending order.
std::span<const Migration> all();

// Applies, in ascending order, the migrations above the database's recorded version, each in its
// own immediate transaction together with its bookkeeping row.
DbResult<void> run_pending(Database& db);
// The same over a given list (tests stop a database at an earlier version with a prefix of all()).
DbResult<void> run_pending(Database& db, std::span<const Migration> list);

// The highest version recorded in the bookkeeping table, 0 when it is empty.
DbResult<std::uint32_t> schema_version(Database& db);

}  // namespace tarvic::db::migrations
