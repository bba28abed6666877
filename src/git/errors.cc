// Git error texts in the layout shared by every message that embeds a libgit2 error, and the
// classification of libgit2 errors into the kinds of GitRemoteError.
#include "git/errors.h"

#include <git2.h>

#include <array>
#include <string_view>
#include <type_traits>

#include "base/unicode.h"

namespace tarvic::git {
namespace {

// Indexed by libgit2's class number, so a name's position is its meaning: class 9 is "Odb" and
// class 22 is "Merge". "None" at 0 is never shown, since text() starts at class 1.
constexpr std::array<std::string_view, 35> CLASS_NAMES = {
    "None",      "NoMemory", "Os",         "Invalid",   "Reference", "Zlib",     "Repository",
    "Config",    "Regex",    "Odb",        "Index",     "Object",    "Net",      "Tag",
    "Tree",      "Indexer",  "Ssl",        "Submodule", "Thread",    "Stash",    "Checkout",
    "FetchHead", "Merge",    "Ssh",        "Filter",    "Revert",    "Callback", "CherryPick",
    "Describe",  "Rebase",   "Filesystem", "Patch",     "Worktree",  "Sha1",     "Http"};

// Names of the codes -3 to -24 and -33 to -37; the others are generic and not shown.
std::string_view code_name(int code) {
    // Two tables because the named codes have a gap from -25 to -32; entry i here names code -(i +
    // 3).
    constexpr std::array<std::string_view, 22> LOW = {
        "NotFound",     "Exists",      "Ambiguous",      "BufSize",      "User",     "BareRepo",
        "UnbornBranch", "Unmerged",    "NotFastForward", "InvalidSpec",  "Conflict", "Locked",
        "Modified",     "Auth",        "Certificate",    "Applied",      "Peel",     "Eof",
        "Invalid",      "Uncommitted", "Directory",      "MergeConflict"};
    constexpr std::array<std::string_view, 5> HIGH = {"HashsumMismatch", "IndexDirty", "ApplyFail",
                                                      "Owner", "Timeout"};
    if (code <= -3 && code >= -24) return LOW[static_cast<std::size_t>(-code - 3)];
    // The offset is the first code of the table: -33 gives index 0, and -36 gives 3, "Owner".
    if (code <= -33 && code >= -37) return HIGH[static_cast<std::size_t>(-code - 33)];
    return {};
}

// damaged_object_message writes these two pieces and damage_reason looks for them, so sharing them
// keeps the writer and the recogniser in step.
constexpr std::string_view DAMAGED_PREFIX = "object ";
constexpr std::string_view DAMAGED_MIDDLE = " is damaged (";

// Whether `message` is damaged_object_message's form: an id of 40 hexadecimal digits, a reason.
bool damage_reason(std::string_view message) {
    constexpr std::size_t HEX = 40;
    // Passing the prefix test also guarantees that the substr below starts inside the message; a
    // start past the end would throw.
    if (!message.starts_with(DAMAGED_PREFIX) || !message.ends_with(")")) return false;
    // substr clips at the end of the message, so a short one yields fewer than 40 characters and
    // fails the size test. That test must come first: only with all 40 present is the later substr
    // at 47 in range. Upper-case digits are refused.
    const std::string_view hex = message.substr(DAMAGED_PREFIX.size(), HEX);
    return hex.size() == HEX &&
           hex.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
           message.substr(DAMAGED_PREFIX.size() + HEX).starts_with(DAMAGED_MIDDLE);
}

}  // namespace

std::string GitError::text() const {
    std::string out = message;
    // A class outside the table adds nothing to the text, and the index stays in range.
    if (klass >= 1 && klass <= 34) {
        out += "; class=" + std::string(CLASS_NAMES[static_cast<std::size_t>(klass)]) + " (" +
               std::to_string(klass) + ")";
    }
    const std::string_view name = code_name(code);
    if (!name.empty()) out += "; code=" + std::string(name) + " (" + std::to_string(code) + ")";
    return out;
}

GitError last_error(int code) {
    const git_error* error = git_error_last();
    if (error == nullptr) return GitError{code, 0, "an unknown error occurred"};
    GitError found{code, error->klass, error->message != nullptr ? error->message : ""};
    // Code GIT_ERROR and class GIT_ERROR_NONE both have no shown name, so text() then returns the
    // message alone. The class also serves as the mark that is_damaged_object(const GitError&)
    // tests, so the two must change together. Other object database errors keep their code and
    // class.
    if (found.klass == GIT_ERROR_ODB && damage_reason(found.message)) {
        return GitError{GIT_ERROR, GIT_ERROR_NONE, std::move(found.message)};
    }
    return found;
}

// The id is not checked here, but damage_reason recognises the message only when `hex` is 40
// lower-case digits.
std::string damaged_object_message(std::string_view hex, std::string_view reason) {
    return std::string(DAMAGED_PREFIX) + std::string(hex) + std::string(DAMAGED_MIDDLE) +
           std::string(reason) + ")";
}

bool is_damaged_object(const GitError& error) {
    // Expects an error that went through last_error: one that still has the object database class
    // is not recognised, whatever its message.
    return error.klass == GIT_ERROR_NONE && damage_reason(error.message);
}

// Matches from the first character, so a text with a repository path in front of "object " does
// not count.
bool is_damaged_object(std::string_view text) { return damage_reason(text); }

}  // namespace tarvic::git

namespace tarvic::git {
namespace {

void append_hex(std::string& out, std::uint32_t value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string digits;
    // The lowest digit comes first, so each is put at the front: 0x1B yields "b", then "1b".
    // Testing at the end of the loop gives zero one digit instead of none.
    do {
        digits.insert(digits.begin(), DIGITS[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    out += "\\u{" + digits + "}";
}

// Strings are quoted and escaped, numbers are not: Some("a") but Some(2). The choice must be `if
// constexpr`, because std::to_string has no overload for a string and the unused branch would not
// compile.
template <class T>
std::string optional_form(const std::optional<T>& value) {
    if (!value) return "None";
    if constexpr (std::is_same_v<T, std::string>) {
        return "Some(" + debug_quoted(*value) + ")";
    } else {
        return "Some(" + std::to_string(*value) + ")";
    }
}

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // The loop has no step of its own: decode_next moves `pos` past the character it returns, and
    // `start` remembers where that character began.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = unicode::decode_next(text, pos);
        switch (c) {
            case U'"':
                out += "\\\"";
                // `continue` moves on to the next character of the text, whereas the default
                // case's `break` only leaves the switch and reaches the test below.
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            append_hex(out, static_cast<std::uint32_t>(c));
        } else {
            // Copies the source bytes instead of encoding `c` again, so "é" keeps exactly the
            // bytes it came with.
            out.append(text, start, pos - start);
        }
    }
    return out + "\"";
}

// Like the other factories, sets only the fields of its kind. The rest keep their defaults, so the
// defaulted == can compare all fields and still find two errors of one kind with the same details
// equal.
GitRemoteError GitRemoteError::auth_required(std::optional<std::string> provider) {
    GitRemoteError error(Kind::AuthRequired);
    error.m_provider = std::move(provider);
    return error;
}

GitRemoteError GitRemoteError::network_error(std::string message) {
    GitRemoteError error(Kind::NetworkError);
    error.m_message = std::move(message);
    return error;
}

// The three details are independent: each one not given is shown as None by debug_form.
GitRemoteError GitRemoteError::conflicts(std::optional<std::uint64_t> step,
                                         std::optional<std::uint64_t> total_steps,
                                         std::optional<std::string> commit_summary) {
    GitRemoteError error(Kind::Conflicts);
    error.m_step = step;
    error.m_total_steps = total_steps;
    error.m_commit_summary = std::move(commit_summary);
    return error;
}

GitRemoteError GitRemoteError::unknown(std::string message) {
    GitRemoteError error(Kind::Unknown);
    error.m_message = std::move(message);
    return error;
}

GitRemoteError GitRemoteError::local(std::string message) {
    GitRemoteError error(Kind::Local);
    error.m_message = std::move(message);
    return error;
}

std::string GitRemoteError::debug_form() const {
    switch (m_kind) {
        case Kind::NoRemote:
            return "NoRemote";
        case Kind::AuthRequired:
            return "AuthRequired { provider: " + optional_form(m_provider) + " }";
        case Kind::NetworkError:
            return "NetworkError { message: " + debug_quoted(m_message) + " }";
        case Kind::NonFastForward:
            return "NonFastForward";
        case Kind::Conflicts:
            return "Conflicts { step: " + optional_form(m_step) +
                   ", total_steps: " + optional_form(m_total_steps) +
                   ", commit_summary: " + optional_form(m_commit_summary) + " }";
        case Kind::UncommittedChanges:
            return "UncommittedChanges";
        case Kind::BranchDiverged:
            return "BranchDiverged";
        case Kind::Unknown:
            return "Unknown { message: " + debug_quoted(m_message) + " }";
        case Kind::Local:
            // Neither quoted nor escaped, unlike the messages of NetworkError and Unknown.
            return m_message;
    }
    // Every kind returns above; this only gives the function a value on the path after the switch.
    // Having no default case lets a compiler warn about a kind added without a form.
    return {};
}

namespace errors {

// The first match decides, so the order of the steps is part of the result: code -3 with the
// network class is NoRemote, not NetworkError. UncommittedChanges, BranchDiverged and Local never
// come from here.
GitRemoteError classify_git2_error(const GitError& error) {
    switch (error.code) {
        case GIT_ENOTFOUND:
            return GitRemoteError::no_remote();
        case GIT_ENONFASTFORWARD:
            return GitRemoteError::non_fast_forward();
        case GIT_ECONFLICT:
            return GitRemoteError::conflicts();
        case GIT_EAUTH:
            return GitRemoteError::auth_required();
        default:
            break;
    }
    switch (error.klass) {
        case GIT_ERROR_NET:
            return GitRemoteError::network_error(error.message);
        case GIT_ERROR_MERGE:
            return GitRemoteError::conflicts();
        // The class alone decides, so an SSH failure of any wording asks for authentication unless
        // its code was matched above.
        case GIT_ERROR_SSH:
            return GitRemoteError::auth_required();
        case GIT_ERROR_REBASE:
            return GitRemoteError::conflicts();
        default:
            break;
    }
    // Only the search uses the lower-case copy; the errors returned carry the message as it was.
    const std::string lower = unicode::to_lower(error.message);
    // Network-class errors have already returned, so this wording counts only for other classes,
    // such as 34 (Http).
    if (contains(lower, "repository not found")) return GitRemoteError::auth_required();
    // Tested before the connection words: "a conflict on connection" is a conflict.
    if (contains(lower, "conflict") || contains(lower, "unmerged")) {
        return GitRemoteError::conflicts();
    }
    for (std::string_view word :
         {"could not resolve", "connection", "failed to connect", "timeout"}) {
        if (contains(lower, word)) return GitRemoteError::network_error(error.message);
    }
    return GitRemoteError::unknown(error.message);
}

}  // namespace errors

}  // namespace tarvic::git
