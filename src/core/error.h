// ProjectError: the error of the domain model's parsers and editors.
#pragma once

#include <string>
#include <utility>

namespace tarvic {

// Pairs one of six failure kinds with a text, so that callers can branch on kind() while people
// read message(). The constructor is private, so a value comes from one of the named factories or
// from copying or moving an existing one. A factory moves its text in unchanged. The prefix is
// added only when message() runs, which keeps detail() free of it and lets equality compare the
// kind and the bare text.
class ProjectError {
  public:
    enum class Kind { Io, Parse, Git, Walk, NotFound, InvalidPath };

    static ProjectError io(std::string system_message) {
        return {Kind::Io, std::move(system_message)};
    }
    static ProjectError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
    static ProjectError git(std::string text) { return {Kind::Git, std::move(text)}; }
    static ProjectError walk(std::string text) { return {Kind::Walk, std::move(text)}; }
    static ProjectError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static ProjectError invalid_path(std::string text) {
        return {Kind::InvalidPath, std::move(text)};
    }

    Kind kind() const { return m_kind; }
    // The carried text without the kind's prefix.
    const std::string& detail() const { return m_detail; }
    // "IO error: {}", "Parse error: {}", "Git error: {}", "Walkdir error: {}",
    // "Project not found: {}", "Invalid path: {}".
    std::string message() const;

    friend bool operator==(const ProjectError&, const ProjectError&) = default;

  private:
    ProjectError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    std::string m_detail;
};

inline std::string ProjectError::message() const {
    switch (m_kind) {
        case Kind::Io:
            return "IO error: " + m_detail;
        case Kind::Parse:
            return "Parse error: " + m_detail;
        case Kind::Git:
            return "Git error: " + m_detail;
        case Kind::Walk:
            return "Walkdir error: " + m_detail;
        case Kind::NotFound:
            return "Project not found: " + m_detail;
        case Kind::InvalidPath:
            return "Invalid path: " + m_detail;
    }
    // Reached only if m_kind holds something other than the listed enumerators, each of which
    // returns above.
    return m_detail;
}

}  // namespace tarvic
