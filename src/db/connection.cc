// The per-user database file, the connection settings and the RAII wrappers over SQLite's C API.
#include "db/connection.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "db/migrations.h"
#include "platform/dirs.h"
#include "platform/error.h"

namespace tarvic::db {

namespace {

constexpr const char* DB_FILE_NAME = "tarvic.db";

constexpr int BUSY_TIMEOUT_MS = 5000;

// Switching a fresh file to write-ahead logging upgrades a read lock to a write lock, and SQLite
// does not call the busy handler for that upgrade: a second process switching at the same moment
// gets SQLITE_BUSY at once. The switch is retried here for as long as the busy timeout would wait.
int switch_to_wal(sqlite3* db) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    for (;;) {
        int rc = sqlite3_exec(db, "PRAGMA journal_mode = 'wal';", nullptr, nullptr, nullptr);
        if ((rc & 0xff) != SQLITE_BUSY || Clock::now() >= deadline) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Process-wide settings, made once before SQLite's first use. A page cache by default sets aside
// room for 20 pages at a connection's first read and writes into each of them; a short command
// reads five or six pages, and every memory page first written costs the process a page fault. The
// cache takes its pages one at a time instead. Nothing here reads SQLite's memory statistics, and
// keeping them cost every allocation a lock and a count (150,000 instructions of a short command).
void configure_sqlite_once() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, static_cast<void*>(nullptr), 0, 0);
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

// --- Database ---

DbResult<Database> Database::open(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) {
        return err(DbError::sqlite("path contains an interior NUL byte"));
    }
    configure_sqlite_once();
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
        std::string message = raw ? db.last_error() : std::string(sqlite3_errstr(rc));
        return err(DbError::sqlite(std::move(message)));
    }
    sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
    if (switch_to_wal(raw) != SQLITE_OK) return err(DbError::sqlite(db.last_error()));
    // The log and its index stay on disk when the last connection closes, after the checkpoint
    // that copies every committed page into the database file: creating and deleting the two
    // files again on each command cost more than everything a short command reads. The log is
    // then cut to nothing (the size limit of 0), or the next connection would read it all again.
    TRY(db.execute_batch("PRAGMA foreign_keys = 'ON'; PRAGMA journal_size_limit = 0;"));
    int persist = 1;
    sqlite3_file_control(raw, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    return db;
}

Database::Database(Database&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        m_db = other.m_db;
        other.m_db = nullptr;
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    if (!m_db) return;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

DbResult<void> Database::execute_batch(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return Ok{};
    std::string description = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return err(DbError::sqlite(std::move(description)));
}

std::uint64_t Database::changes() const {
    return static_cast<std::uint64_t>(sqlite3_changes64(m_db));
}

std::uint64_t Database::total_changes() const {
    return static_cast<std::uint64_t>(sqlite3_total_changes64(m_db));
}

bool Database::has_table(const char* name) const {
    return sqlite3_table_column_metadata(m_db, "main", name, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr) == SQLITE_OK;
}

std::string Database::last_error() const { return sqlite3_errmsg(m_db); }

bool Database::last_error_is_taken_key() const {
    const int code = sqlite3_extended_errcode(m_db);
    return code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE;
}

// --- Statement ---

DbResult<Statement> Statement::prepare(Database& db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc =
        sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    Statement statement(db.handle(), stmt);
    if (rc != SQLITE_OK) return err(DbError::sqlite(db.last_error()));
    return statement;
}

Statement::Statement(Statement&& other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt) {
    other.m_stmt = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(m_stmt); }

DbResult<void> Statement::bind_all(std::span<const Param> params) {
    int expected = parameter_count();
    if (static_cast<int>(params.size()) != expected) {
        return err(DbError::sqlite(
            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                        params.size(), expected)));
    }
    for (int i = 0; i < expected; ++i) {
        const auto& value = params[static_cast<std::size_t>(i)].value();
        int rc = SQLITE_OK;
        if (const auto* text = std::get_if<std::string_view>(&value)) {
            rc = sqlite3_bind_text64(m_stmt, i + 1, text->data(), text->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(m_stmt, i + 1, *number);
        } else {
            rc = sqlite3_bind_null(m_stmt, i + 1);
        }
        if (rc != SQLITE_OK) return err(DbError::sqlite(sqlite3_errmsg(m_db)));
    }
    return Ok{};
}

DbResult<bool> Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return err(DbError::sqlite(sqlite3_errmsg(m_db)));
}

DbResult<void> Statement::run() {
    while (TRY(step())) {
    }
    return Ok{};
}

DbResult<void> Statement::check_type(int column, int expected) const {
    if (column < 0 || column >= sqlite3_column_count(m_stmt)) {
        return err(DbError::sqlite(fmt::format("Invalid column index: {}", column)));
    }
    int actual = sqlite3_column_type(m_stmt, column);
    if (actual == expected) return Ok{};
    const char* name = sqlite3_column_name(m_stmt, column);
    return err(DbError::sqlite(fmt::format("Invalid column type {} at index: {}, name: {}",
                                           type_name(actual), column, name ? name : "")));
}

DbResult<std::string> Statement::text(int column) const {
    TRY(check_type(column, SQLITE_TEXT));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    int size = sqlite3_column_bytes(m_stmt, column);
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(size));
}

DbResult<std::optional<std::string>> Statement::optional_text(int column) const {
    if (column >= 0 && column < sqlite3_column_count(m_stmt) &&
        sqlite3_column_type(m_stmt, column) == SQLITE_NULL) {
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{TRY(text(column))};
}

DbResult<std::int64_t> Statement::integer(int column) const {
    TRY(check_type(column, SQLITE_INTEGER));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, column));
}

DbResult<std::uint64_t> execute(Database& db, std::string_view sql, std::span<const Param> params) {
    Statement statement = TRY(Statement::prepare(db, sql));
    TRY(statement.bind_all(params));
    TRY(statement.run());
    return db.changes();
}

// --- Location ---

DbResult<std::filesystem::path> global_db_dir() {
    std::optional<std::filesystem::path> data = platform::app_data_dir();
    if (!data) {
        return err(DbError::migration_failed("Could not determine platform data directory"));
    }
    return *data;
}

DbResult<Database> open() {
    std::filesystem::path dir = TRY(global_db_dir());
    return open_at(dir / DB_FILE_NAME);
}

DbResult<Database> open_at(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        if (std::error_code ec = platform::create_private_dirs(path.parent_path())) {
            return err(
                DbError::migration_failed("Failed to create database directory: " + ec.message()));
        }
    }
    Database db = TRY(Database::open(path));
    TRY(migrations::run_pending(db));
    return db;
}

}  // namespace tarvic::db
