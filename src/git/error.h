// The error of a libgit2 call: its code, class and message, and the one-line text that messages
// embedding a git error show.
#pragma once

#include <string>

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

// The error libgit2 recorded for the failed call that returned `code`.
GitError last_error(int code);

}  // namespace tarvic::git
