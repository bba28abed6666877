// The per-user database: where it lies, one open connection (Database) and its prepared
// statements (Statement), with every value passed as a bound parameter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.h"
#include "db/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvic::db {

template <class T>
using DbResult = Result<T, DbError>;

// One open SQLite connection; not copied, closed when dropped. Used by one thread at a time.
class Database {
  public:
    // Opens (creating when missing) the file and applies the connection settings: a 5000 ms busy
    // timeout, write-ahead logging and foreign keys. Does not migrate.
    static DbResult<Database> open(const std::filesystem::path& path);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs fixed SQL text (one or more statements, no parameters), stopping at the first failure.
    DbResult<void> execute_batch(std::string_view sql);
    // The number of rows the last INSERT, UPDATE or DELETE on this connection changed.
    std::uint64_t changes() const;
    // The number of rows every INSERT, UPDATE or DELETE on this connection changed since it opened.
    std::uint64_t total_changes() const;
    // Whether the main database has a table of that name, read from the schema the connection
    // has loaded already, without preparing a statement.
    bool has_table(const char* name) const;
    // SQLite's description of the connection's last failure.
    std::string last_error() const;
    // Whether the connection's last failure was a PRIMARY KEY or UNIQUE constraint: a key that is
    // taken already. Still true after the failed statement has been finalized.
    bool last_error_is_taken_key() const;

    sqlite3* handle() const { return m_db; }

  private:
    explicit Database(sqlite3* db) : m_db(db) {}
    void close();
    sqlite3* m_db = nullptr;
};

// A value bound to a statement parameter.
class Param {
  public:
    Param(std::nullptr_t) {}
    Param(std::string_view text) : m_value(text) {}
    Param(const std::string& text) : m_value(std::string_view(text)) {}
    Param(const char* text) : m_value(std::string_view(text)) {}
    Param(const std::optional<std::string>& text) {
        if (text) m_value = std::string_view(*text);
    }
    Param(std::int64_t number) : m_value(number) {}

    const std::variant<std::monostate, std::string_view, std::int64_t>& value() const {
        return m_value;
    }

  private:
    std::variant<std::monostate, std::string_view, std::int64_t> m_value;
};

// One prepared statement, finalized when dropped. Column readers check the stored type: a column
// of another type (NULL included) is an error, never converted.
class Statement {
  public:
    static DbResult<Statement> prepare(Database& db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int parameter_count() const;
    // Binds the parameters ?1, ?2, ... in order; their number must be the statement's.
    DbResult<void> bind_all(std::span<const Param> params);
    DbResult<void> bind_all(std::initializer_list<Param> params) {
        return bind_all(std::span<const Param>(params.begin(), params.size()));
    }

    // Advances to the next row: true when a row is ready, false when the statement is done.
    DbResult<bool> step();
    // Runs the statement to its end, ignoring any rows.
    DbResult<void> run();

    DbResult<std::string> text(int column) const;
    // NULL gives nullopt; any other type than text is an error.
    DbResult<std::optional<std::string>> optional_text(int column) const;
    DbResult<std::int64_t> integer(int column) const;

  private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    DbResult<void> check_type(int column, int expected) const;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// The row type of a reader: a callable const Statement& -> DbResult<T>.
template <class Read>
using RowType = typename std::invoke_result_t<Read, const Statement&>::value_type;

// Every row of a statement, each through `read`.
template <class Read>
DbResult<std::vector<RowType<Read>>> query_rows(Database& db, std::string_view sql,
                                                std::span<const Param> params, Read read) {
    std::vector<RowType<Read>> rows;
    Statement statement = TRY(Statement::prepare(db, sql));
    TRY(statement.bind_all(params));
    while (TRY(statement.step())) rows.push_back(TRY(read(statement)));
    return rows;
}

// The first row through `read`, or nullopt when there is none.
template <class Read>
DbResult<std::optional<RowType<Read>>> query_first(Database& db, std::string_view sql,
                                                   std::initializer_list<Param> params, Read read) {
    Statement statement = TRY(Statement::prepare(db, sql));
    TRY(statement.bind_all(params));
    if (!TRY(statement.step())) return std::optional<RowType<Read>>{};
    return std::optional<RowType<Read>>{TRY(read(statement))};
}

// Prepares, binds and runs one statement that returns no rows; gives the number of rows changed.
DbResult<std::uint64_t> execute(Database& db, std::string_view sql,
                                std::span<const Param> params = {});
inline DbResult<std::uint64_t> execute(Database& db, std::string_view sql,
                                       std::initializer_list<Param> params) {
    return execute(db, sql, std::span<const Param>(params.begin(), params.size()));
}

// The database directory: the platform's per-user data directory joined with "com.tarvic.app".
DbResult<std::filesystem::path> global_db_dir();
// Opens and migrates "tarvic.db" in the database directory.
DbResult<Database> open();
// Creates the missing directories above the file (mode 0700), opens it and applies the pending
// migrations.
DbResult<Database> open_at(const std::filesystem::path& path);

}  // namespace tarvic::db
