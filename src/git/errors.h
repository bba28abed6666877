// Git errors: a libgit2 error with the one-line text that messages embedding it show, and
// GitRemoteError, the classified error of every operation that talks to a remote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::git {

struct GitError {
    int code = 0;
    int klass = 0;
    std::string message;

    // The message, then "; class={} ({})" for classes 1 to 34 and "; code={} ({})" unless the code
    // is a generic one (-1, -2, 0, -25 to -32): "reference 'x' not found; class=Reference (4);
    // code=NotFound (-3)".
    std::string text() const;
};

// The result with its error given as text, for callers that answer with text alone.
template <class T>
Result<T, std::string> texted(Result<T, GitError> result) {
    if (!result.ok()) return err(result.error().text());
    return std::move(result).value();
}

// The error libgit2 recorded for the failed call that returned `code`. A damaged object's error
// keeps its message alone, as the text shown after the repository's path.
GitError last_error(int code);

// "object {id} is damaged ({reason})": the message a read of a damaged object fails with.
std::string damaged_object_message(std::string_view hex, std::string_view reason);
// Whether `error` (or the text of one) is a read of a damaged object.
bool is_damaged_object(const GitError& error);
bool is_damaged_object(std::string_view text);

// The text between double quotes with backslash escapes for quotes, backslashes and control
// characters: "a \"b\"\n" for a "b" and a line feed.
std::string debug_quoted(std::string_view text);

class GitRemoteError {
  public:
    enum class Kind {
        NoRemote,
        AuthRequired,
        NetworkError,
        NonFastForward,
        Conflicts,
        UncommittedChanges,
        BranchDiverged,
        Unknown,
        // The local repository could not take what a fetch received (a folder, a file or a move
        // of its own failed): shown as its message alone, libgit2's or the system's text.
        Local,
    };

    static GitRemoteError no_remote() { return GitRemoteError(Kind::NoRemote); }
    static GitRemoteError auth_required(std::optional<std::string> provider = std::nullopt);
    static GitRemoteError network_error(std::string message);
    static GitRemoteError non_fast_forward() { return GitRemoteError(Kind::NonFastForward); }
    static GitRemoteError conflicts(std::optional<std::uint64_t> step = std::nullopt,
                                    std::optional<std::uint64_t> total_steps = std::nullopt,
                                    std::optional<std::string> commit_summary = std::nullopt);
    static GitRemoteError uncommitted_changes() { return GitRemoteError(Kind::UncommittedChanges); }
    static GitRemoteError branch_diverged() { return GitRemoteError(Kind::BranchDiverged); }
    static GitRemoteError unknown(std::string message);
    static GitRemoteError local(std::string message);

    Kind kind() const { return m_kind; }
    // AuthRequired: the provider.
    const std::optional<std::string>& provider() const { return m_provider; }
    // NetworkError, Unknown and Local: the message ("" for the other kinds).
    const std::string& message() const { return m_message; }
    // Conflicts: where the stop happened.
    std::optional<std::uint64_t> step() const { return m_step; }
    std::optional<std::uint64_t> total_steps() const { return m_total_steps; }
    const std::optional<std::string>& commit_summary() const { return m_commit_summary; }

    // The one display form: the kind's name, with its fields in braces when it has any:
    // `NetworkError { message: "timed out" }`, `AuthRequired { provider: None }`; Local's message
    // alone.
    std::string debug_form() const;

    friend bool operator==(const GitRemoteError&, const GitRemoteError&) = default;

  private:
    explicit GitRemoteError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::optional<std::string> m_provider;
    std::string m_message;
    std::optional<std::uint64_t> m_step;
    std::optional<std::uint64_t> m_total_steps;
    std::optional<std::string> m_commit_summary;
};

namespace errors {

// The kind of a libgit2 error: by its code first, then its class, then words of its message.
GitRemoteError classify_git2_error(const GitError& error);

}  // namespace errors

}  // namespace tarvic::git
