// Parsing libgit2's default certificate authorities on the first TLS session instead of at start.
#include "git/tls_certificates.h"

#include <dlfcn.h>
#include <git2/version.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace tarvic::git::tls {
namespace {

// A certificate file or directory waiting to be parsed into the chain libgit2 gave for it.
struct Deferred {
    void* chain;
    std::string path;
    bool directory;
};

struct State {
    // Held while what waited is parsed: a session set up meanwhile on another thread waits for
    // the whole chain.
    std::mutex parsing;
    // Guards the list (mbedTLS frees chains of its own while parsing, which takes this one).
    std::mutex mutex;
    std::vector<Deferred> waiting;
};

State& state() {
    static State* const shared = new State();  // used by libgit2 up to the process's end
    return *shared;
}

// Set on the thread that starts libgit2, while it does (deferring_certificates).
thread_local bool deferring = false;

// mbedTLS's own definition of `name`, found through libgit2, which depends on it (or after the
// program, for a library other than libgit2 that would call it first).
void* mbedtls_function(const char* name) {
    void* library = ::dlopen("libgit2.so." LIBGIT2_SOVERSION, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    void* found = library != nullptr ? ::dlsym(library, name) : ::dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "tarvic: mbedTLS's %s not found\n", name);
        std::abort();
    }
    return found;
}

using Parse = int (*)(void*, const char*);

Parse parse_file() {
    static const auto parse =
        reinterpret_cast<Parse>(mbedtls_function("mbedtls_x509_crt_parse_file"));
    return parse;
}

Parse parse_path() {
    static const auto parse =
        reinterpret_cast<Parse>(mbedtls_function("mbedtls_x509_crt_parse_path"));
    return parse;
}

// Parses what waits. A file that no longer parses leaves its chain as far as it got: a chain
// without the authorities verifies nothing, so connections fail rather than trust more.
void parse_waiting() {
    State& shared = state();
    const std::lock_guard parsing(shared.parsing);
    std::vector<Deferred> waiting;
    {
        const std::lock_guard lock(shared.mutex);
        waiting.swap(shared.waiting);
    }
    for (const Deferred& deferred : waiting) {
        (void)(deferred.directory ? parse_path() : parse_file())(deferred.chain,
                                                                 deferred.path.c_str());
    }
}

int note_or_parse(void* chain, const char* path, bool directory) {
    if (!deferring || chain == nullptr || path == nullptr) {
        return (directory ? parse_path() : parse_file())(chain, path);
    }
    State& shared = state();
    const std::lock_guard lock(shared.mutex);
    shared.waiting.push_back({chain, path, directory});
    return 0;
}

}  // namespace

void deferring_certificates(const std::function<void()>& start) {
    deferring = true;
    start();
    deferring = false;
}

std::size_t deferred_certificate_files() {
    State& shared = state();
    const std::lock_guard lock(shared.mutex);
    return shared.waiting.size();
}

}  // namespace tarvic::git::tls

// The mbedTLS functions libgit2 calls through the program (which exports them).
extern "C" {

[[gnu::visibility("default")]] int mbedtls_x509_crt_parse_file(void* chain, const char* path) {
    return tarvic::git::tls::note_or_parse(chain, path, false);
}

[[gnu::visibility("default")]] int mbedtls_x509_crt_parse_path(void* chain, const char* path) {
    return tarvic::git::tls::note_or_parse(chain, path, true);
}

// A chain libgit2 frees (replacing the default authorities by certificate settings) takes what
// waits for it along.
[[gnu::visibility("default")]] void mbedtls_x509_crt_free(void* chain) {
    using Free = void (*)(void*);
    static const auto free_chain =
        reinterpret_cast<Free>(tarvic::git::tls::mbedtls_function("mbedtls_x509_crt_free"));
    if (chain != nullptr) {
        auto& shared = tarvic::git::tls::state();
        const std::lock_guard lock(shared.mutex);
        std::erase_if(shared.waiting,
                      [&](const auto& deferred) { return deferred.chain == chain; });
    }
    free_chain(chain);
}

// Every TLS session is set up here before its handshake: what waits is parsed first.
[[gnu::visibility("default")]] int mbedtls_ssl_setup(void* session, const void* config) {
    using Setup = int (*)(void*, const void*);
    static const auto setup =
        reinterpret_cast<Setup>(tarvic::git::tls::mbedtls_function("mbedtls_ssl_setup"));
    tarvic::git::tls::parse_waiting();
    return setup(session, config);
}

}  // extern "C"
