// DbError: the error of the database layer, one message form per kind.
#pragma once

#include <string>
#include <utility>

namespace tarvic::db {

// Carries a database failure as a kind plus one piece of text, which is an id, a path or a
// description depending on the kind. A value is built by the factory named after its kind, and
// message puts that kind's wording in front of the text when asked. Code that wraps an error in
// another takes detail instead, so that prefixes do not pile up.
class DbError {
  public:
    enum class Kind {
        Sqlite,
        DatabaseNotFound,
        MigrationFailed,
        CommentNotFound,
        ReplyNotFound,
        Json,
        InvalidArguments
    };

    static DbError sqlite(std::string text) { return {Kind::Sqlite, std::move(text)}; }
    static DbError database_not_found(std::string path) {
        return {Kind::DatabaseNotFound, std::move(path)};
    }
    static DbError migration_failed(std::string text) {
        return {Kind::MigrationFailed, std::move(text)};
    }
    static DbError comment_not_found(std::string id) {
        return {Kind::CommentNotFound, std::move(id)};
    }
    static DbError reply_not_found(std::string id) { return {Kind::ReplyNotFound, std::move(id)}; }
    static DbError json(std::string text) { return {Kind::Json, std::move(text)}; }
    static DbError invalid_arguments(std::string text) {
        return {Kind::InvalidArguments, std::move(text)};
    }

    Kind kind() const { return m_kind; }
    // The carried text without the kind's prefix.
    const std::string& detail() const { return m_detail; }
    // "SQLite error: {}", "Database not found at {}", "Migration failed: {}",
    // "Comment not found: {}", "Reply not found: {}", "JSON serialization error: {}",
    // "Invalid arguments: {}".
    std::string message() const;

    // Both the kind and the text must match, so the same text under two kinds is unequal.
    friend bool operator==(const DbError&, const DbError&) = default;

  private:
    DbError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    std::string m_detail;
};

// Defined in a header, so it must be inline for several source files to include it.
inline std::string DbError::message() const {
    // There is no default case, so a compiler can warn when a new Kind has no wording here.
    switch (m_kind) {
        case Kind::Sqlite:
            return "SQLite error: " + m_detail;
        case Kind::DatabaseNotFound:
            return "Database not found at " + m_detail;
        case Kind::MigrationFailed:
            return "Migration failed: " + m_detail;
        case Kind::CommentNotFound:
            return "Comment not found: " + m_detail;
        case Kind::ReplyNotFound:
            return "Reply not found: " + m_detail;
        case Kind::Json:
            return "JSON serialization error: " + m_detail;
        case Kind::InvalidArguments:
            return "Invalid arguments: " + m_detail;
    }
    // Reached only if m_kind holds none of the listed values.
    return m_detail;
}

}  // namespace tarvic::db
