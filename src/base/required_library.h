// Shared libraries loaded on first use by the wrappers that forward to them (libgit2, libcurl,
// ICU): a library that cannot be loaded stops the program, as it would have at start had it been
// linked.
#pragma once

namespace tarvic {

// Loads SONAME, or prints the loader's reason and exits with status 127.
void* load_required_library(const char* soname);

// NAME in LIBRARY (loaded from SONAME), or prints which is missing and exits with status 127.
void* required_symbol(void* library, const char* soname, const char* name);

}  // namespace tarvic
