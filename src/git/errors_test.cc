// Git error texts, the display form of GitRemoteError and the classification table on made-up
// errors; remote_errors_test.cc drives the same table with real failures.
#include "git/errors.h"

#include <gtest/gtest.h>

namespace tarvic::git {
namespace {

// A made-up error as a table row gives it (its message a literal), and the error itself.
struct Made {
    // The order of the fields is the order in the table rows: {-3, 4, "..."} is code -3, class 4
    // and the message.
    int code;
    int klass;
    const char* message;

    // Builds the std::string from the literal, so a row's message must not be null; "" is fine.
    GitError error() const { return GitError{code, klass, message}; }
};

// Calls text() on errors built by hand, so neither libgit2's recorded error nor last_error plays a
// part.
TEST(GitErrorText, ShowsClassAndCodeUnlessGeneric) {
    struct Case {
        Made made;
        std::string text;
    };
    // The rows sit at the edges of the lookups. Class 34 is the last with a name and 35 the first
    // without; code -24 is the last entry of the first code table, -36 lies in the second, and -30
    // falls in the gap between them. Class 0 with code -1 leaves the message bare.
    const Case cases[] = {
        {{-3, 4, "reference 'x' not found"},
         "reference 'x' not found; class=Reference (4); code=NotFound (-3)"},
        {{-1, 6, "broken"}, "broken; class=Repository (6)"},
        {{-1, 0, "plain"}, "plain"},
        {{-30, 34, "http"}, "http; class=Http (34)"},
        {{-36, 6, "owner"}, "owner; class=Repository (6); code=Owner (-36)"},
        {{-24, 22, "merge"}, "merge; class=Merge (22); code=MergeConflict (-24)"},
        {{-3, 35, "unknown class"}, "unknown class; code=NotFound (-3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.made.error().text(), c.text);
}

// Every kind has at least one row, so a change to any form shows up here.
TEST(GitRemoteErrorForm, KindNameWithFieldsInBraces) {
    struct Case {
        GitRemoteError error;
        std::string form;
    };
    const Case cases[] = {
        {GitRemoteError::no_remote(), "NoRemote"},
        {GitRemoteError::auth_required(), "AuthRequired { provider: None }"},
        {GitRemoteError::auth_required("github"), "AuthRequired { provider: Some(\"github\") }"},
        {GitRemoteError::network_error("failed to connect to 127.0.0.1: Connection refused"),
         "NetworkError { message: \"failed to connect to 127.0.0.1: Connection refused\" }"},
        {GitRemoteError::non_fast_forward(), "NonFastForward"},
        {GitRemoteError::conflicts(),
         "Conflicts { step: None, total_steps: None, commit_summary: None }"},
        {GitRemoteError::conflicts(2, 5, "Fix \"parser\""),
         "Conflicts { step: Some(2), total_steps: Some(5), commit_summary: Some(\"Fix "
         "\\\"parser\\\"\") }"},
        {GitRemoteError::uncommitted_changes(), "UncommittedChanges"},
        {GitRemoteError::branch_diverged(), "BranchDiverged"},
        {GitRemoteError::unknown("a\\b \"c\"\n\td\r\x1b\x7f\xc2\x85 é"),
         "Unknown { message: \"a\\\\b \\\"c\\\"\\n\\td\\r\\u{1b}\\u{7f}\\u{85} é\" }"},
        {GitRemoteError::unknown(std::string("nul\0byte", 8)),
         "Unknown { message: \"nul\\0byte\" }"},
        {GitRemoteError::unknown(""), "Unknown { message: \"\" }"},
        // The repository's own failure to take what a fetch received: the text alone.
        {GitRemoteError::local("failed to move '/r/.git/x.idx': Input/output error"),
         "failed to move '/r/.git/x.idx': Input/output error"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.debug_form(), c.form);
}

// Each group of rows holds cases where a later step would have answered differently, which pins
// the order of the steps and not just their results.
TEST(ClassifyGit2Error, CodeThenClassThenMessageWords) {
    struct Case {
        Made made;
        // A whole error instead of a kind, so the comparison also covers the message carried
        // along.
        GitRemoteError expected;
    };
    // "Repository not found" appears twice on purpose: with class 12 the class answers first and
    // gives NetworkError, while with class 34, which has no rule of its own, the words give
    // AuthRequired. "Operation TIMEOUT" must come back in capitals, since lower-casing is for
    // matching only. Code -16 with class 0 is the pair that the credentials callback's own
    // refusals produce.
    const Case cases[] = {
        // By code, before the class.
        {{-3, 12, "remote 'origin' does not exist"}, GitRemoteError::no_remote()},
        {{-11, 4, "cannot push non-fastforwardable reference"}, GitRemoteError::non_fast_forward()},
        {{-13, 20, "1 conflict prevents checkout"}, GitRemoteError::conflicts()},
        {{-16, 0, "authentication failed after multiple attempts"},
         GitRemoteError::auth_required()},
        {{-16, 34, "too many redirects or authentication replays"},
         GitRemoteError::auth_required()},
        // By class, before the message.
        {{-1, 12, "Repository not found"}, GitRemoteError::network_error("Repository not found")},
        {{-1, 22, "could not find merge base"}, GitRemoteError::conflicts()},
        {{-1, 23, "failed to start SSH session"}, GitRemoteError::auth_required()},
        {{-1, 29, "no rebase in progress"}, GitRemoteError::conflicts()},
        // By message words, ignoring case; a class outside 1 to 34 counts as none.
        {{-1, 34, "Repository not found."}, GitRemoteError::auth_required()},
        {{-1, 2, "a conflict on connection"}, GitRemoteError::conflicts()},
        {{-1, 0, "path is UNMERGED"}, GitRemoteError::conflicts()},
        {{-1, 2, "Connection refused"}, GitRemoteError::network_error("Connection refused")},
        {{-1, 0, "Could not resolve host: example.invalid"},
         GitRemoteError::network_error("Could not resolve host: example.invalid")},
        {{-1, 40, "failed to connect to host"},
         GitRemoteError::network_error("failed to connect to host")},
        {{-1, 34, "Operation TIMEOUT"}, GitRemoteError::network_error("Operation TIMEOUT")},
        {{-1, 16, "certificate verify failed"},
         GitRemoteError::unknown("certificate verify failed")},
        {{-1, 0, ""}, GitRemoteError::unknown("")},
    };
    // Rows have no names, so a failure prints the made-up error and the form it was given to tell
    // which one broke.
    for (const Case& c : cases) {
        const GitError error = c.made.error();
        EXPECT_EQ(errors::classify_git2_error(error), c.expected)
            << error.text() << " gave " << errors::classify_git2_error(error).debug_form();
    }
}

}  // namespace
}  // namespace tarvic::git
