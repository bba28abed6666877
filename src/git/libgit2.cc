// libgit2, loaded the first time a git function is called rather than when the program starts:
// the library and what it pulls in (TLS, SSH, Kerberos, HTTP parsing, regular expressions) were
// half of the shared objects every command mapped and relocated, most commands never calling it.
//
// Nothing links against libgit2. This file defines each function the sources call
// (libgit2_functions.inc, written by scripts/libgit2_functions.sh) with the signature git2.h
// declares, forwarding to the library's own, looked up once. A signature that differs from the
// header's is a compile error; a function missing from the list is a link error naming it.
#include <git2.h>
#include <git2/sys/index.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <git2/sys/transport.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "base/required_library.h"

namespace {

constexpr const char* LIBGIT2 = "libgit2.so." LIBGIT2_SOVERSION;

void* library() {
    static void* const handle = tarvic::load_required_library(LIBGIT2);
    return handle;
}

template <class Fn>
Fn function(const char* name) {
    return reinterpret_cast<Fn>(tarvic::required_symbol(library(), LIBGIT2, name));
}

// The return and parameter types of the function F.
template <auto F>
struct Signature;

template <class R, class... A, R (*F)(A...)>
struct Signature<F> {
    using Result = R;
    template <std::size_t I>
    using Param = std::tuple_element_t<I, std::tuple<A...>>;
};

}  // namespace

// The parameter lists of 0 to 12 parameters, typed from the header's declaration of F.
#define TARVIC_PARAM(F, I) typename Signature<&::F>::template Param<I> a##I
#define TARVIC_PARAMS_0(F)
#define TARVIC_PARAMS_1(F) TARVIC_PARAM(F, 0)
#define TARVIC_PARAMS_2(F) TARVIC_PARAMS_1(F), TARVIC_PARAM(F, 1)
#define TARVIC_PARAMS_3(F) TARVIC_PARAMS_2(F), TARVIC_PARAM(F, 2)
#define TARVIC_PARAMS_4(F) TARVIC_PARAMS_3(F), TARVIC_PARAM(F, 3)
#define TARVIC_PARAMS_5(F) TARVIC_PARAMS_4(F), TARVIC_PARAM(F, 4)
#define TARVIC_PARAMS_6(F) TARVIC_PARAMS_5(F), TARVIC_PARAM(F, 5)
#define TARVIC_PARAMS_7(F) TARVIC_PARAMS_6(F), TARVIC_PARAM(F, 6)
#define TARVIC_PARAMS_8(F) TARVIC_PARAMS_7(F), TARVIC_PARAM(F, 7)
#define TARVIC_PARAMS_9(F) TARVIC_PARAMS_8(F), TARVIC_PARAM(F, 8)
#define TARVIC_PARAMS_10(F) TARVIC_PARAMS_9(F), TARVIC_PARAM(F, 9)
#define TARVIC_PARAMS_11(F) TARVIC_PARAMS_10(F), TARVIC_PARAM(F, 10)
#define TARVIC_PARAMS_12(F) TARVIC_PARAMS_11(F), TARVIC_PARAM(F, 11)
#define TARVIC_ARGS_0
#define TARVIC_ARGS_1 a0
#define TARVIC_ARGS_2 TARVIC_ARGS_1, a1
#define TARVIC_ARGS_3 TARVIC_ARGS_2, a2
#define TARVIC_ARGS_4 TARVIC_ARGS_3, a3
#define TARVIC_ARGS_5 TARVIC_ARGS_4, a4
#define TARVIC_ARGS_6 TARVIC_ARGS_5, a5
#define TARVIC_ARGS_7 TARVIC_ARGS_6, a6
#define TARVIC_ARGS_8 TARVIC_ARGS_7, a7
#define TARVIC_ARGS_9 TARVIC_ARGS_8, a8
#define TARVIC_ARGS_10 TARVIC_ARGS_9, a9
#define TARVIC_ARGS_11 TARVIC_ARGS_10, a10
#define TARVIC_ARGS_12 TARVIC_ARGS_11, a11

// F with N parameters: looks up the library's F on the first call.
#define TARVIC_LIBGIT2(F, N)                                      \
    extern "C" Signature<&::F>::Result F(TARVIC_PARAMS_##N(F)) {  \
        static const auto forward = function<decltype(&::F)>(#F); \
        return forward(TARVIC_ARGS_##N);                          \
    }

#include "git/libgit2_functions.inc"
// Declared by headers of libgit2's lower-level interface, which the list does not read.
TARVIC_LIBGIT2(git_repository_set_index, 2)
TARVIC_LIBGIT2(git_index_reuc_entrycount, 1)
TARVIC_LIBGIT2(git_index_reuc_get_byindex, 2)
TARVIC_LIBGIT2(git_index_reuc_add, 8)
TARVIC_LIBGIT2(git_index_reuc_clear, 1)
TARVIC_LIBGIT2(git_index_name_entrycount, 1)
TARVIC_LIBGIT2(git_index_name_get_byindex, 2)
TARVIC_LIBGIT2(git_index_name_add, 4)
TARVIC_LIBGIT2(git_index_name_clear, 1)
TARVIC_LIBGIT2(git_odb_init_backend, 2)
TARVIC_LIBGIT2(git_odb_backend_data_alloc, 2)
TARVIC_LIBGIT2(git_odb_backend_data_free, 2)
TARVIC_LIBGIT2(git_transport_new, 3)
TARVIC_LIBGIT2(git_transport_smart, 3)
TARVIC_LIBGIT2(git_smart_subtransport_http, 3)
TARVIC_LIBGIT2(git_transport_register, 3)
TARVIC_LIBGIT2(git_transport_unregister, 1)

// The one variadic function the sources call: what follows the option depends on the option, so
// each option the sources use is forwarded with its own argument types.
extern "C" int git_libgit2_opts(int option, ...) {
    static const auto forward = function<int (*)(int, ...)>("git_libgit2_opts");
    va_list args;
    va_start(args, option);
    int result = -1;
    switch (option) {
        case GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION:
            result = forward(option, va_arg(args, int));
            break;
        case GIT_OPT_SET_MWINDOW_SIZE:
        case GIT_OPT_SET_MWINDOW_MAPPED_LIMIT:
            result = forward(option, va_arg(args, std::size_t));
            break;
        case GIT_OPT_SET_CACHE_OBJECT_LIMIT: {
            const int type = va_arg(args, int);
            result = forward(option, type, va_arg(args, std::size_t));
            break;
        }
        case GIT_OPT_SET_SSL_CERT_LOCATIONS: {
            const char* file = va_arg(args, const char*);
            result = forward(option, file, va_arg(args, const char*));
            break;
        }
        case GIT_OPT_GET_SEARCH_PATH: {
            const int level = va_arg(args, int);
            result = forward(option, level, va_arg(args, git_buf*));
            break;
        }
        default:
            std::fprintf(stderr, "tarvic: git_libgit2_opts option %d is not forwarded\n", option);
            std::abort();
    }
    va_end(args);
    return result;
}
