// Helpers the store's tests share: a write's outcome as text, a small artifact document.
#pragma once

#include <string>

#include "core/provider.h"

namespace tarvic::testing {

// "ok", or the failure's text.
inline std::string error_of(const StoreResult& result) {
    return result.ok() ? "ok" : result.error();
}

// An artifact document with the id and title, `extra` front-matter lines, and a heading.
inline std::string artifact_doc(const std::string& id, const std::string& title,
                                const std::string& extra = "") {
    return "---\nid: " + id + "\ntitle: " + title + "\n" + extra + "---\n# " + title + "\n";
}

}  // namespace tarvic::testing
