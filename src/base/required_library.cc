// Loading the libraries the forwarding wrappers call, with the exit a missing library would have
// caused at start.
#include "base/required_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace tarvic {

void* load_required_library(const char* soname) {
    void* loaded = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "tarvic: cannot load %s: %s\n", soname,
                     why != nullptr ? why : "no reason given");
        ::_exit(127);
    }
    return loaded;
}

void* required_symbol(void* library, const char* soname, const char* name) {
    void* found = ::dlsym(library, name);
    if (found == nullptr) {
        std::fprintf(stderr, "tarvic: %s lacks %s\n", soname, name);
        ::_exit(127);
    }
    return found;
}

}  // namespace tarvic
