// libcurl, loaded the first time a request is made rather than when the program starts: the
// library pulls in some twenty more (TLS twice, LDAP, SASL, Kerberos, HTTP/2, RTMP, IDN, PSL),
// which only the GitHub commands use.
//
// Nothing links against libcurl. This file defines the functions http.cc calls, with the
// signatures curl.h declares, forwarding to the library's own, looked up once. The two that take
// a variable argument pass it on with the type the option or information code says it has, as
// libcurl itself reads it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "base/required_library.h"

namespace {

constexpr const char* LIBCURL = "libcurl.so.4";

void* library() {
    static void* const handle = tarvic::load_required_library(LIBCURL);
    return handle;
}

template <class Fn>
Fn function(const char* name) {
    return reinterpret_cast<Fn>(tarvic::required_symbol(library(), LIBCURL, name));
}

}  // namespace

// The library's F, looked up on the first call.
#define TARVIC_LIBCURL(F) static const auto forward = function<decltype(&::F)>(#F)

extern "C" {

CURLcode curl_global_init(long flags) {
    TARVIC_LIBCURL(curl_global_init);
    return forward(flags);
}

CURL* curl_easy_init() {
    TARVIC_LIBCURL(curl_easy_init);
    return forward();
}

void curl_easy_cleanup(CURL* handle) {
    TARVIC_LIBCURL(curl_easy_cleanup);
    forward(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
    TARVIC_LIBCURL(curl_easy_perform);
    return forward(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    TARVIC_LIBCURL(curl_easy_strerror);
    return forward(code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    TARVIC_LIBCURL(curl_slist_append);
    return forward(list, text);
}

void curl_slist_free_all(curl_slist* list) {
    TARVIC_LIBCURL(curl_slist_free_all);
    forward(list);
}

// libcurl declares both with an enumeration before the "...", and reads its own arguments the same
// way; its enumerations are int-sized, so va_start sees no promoted type (clang warns regardless).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    TARVIC_LIBCURL(curl_easy_setopt);
    va_list args;
    va_start(args, option);
    CURLcode code;
    // The option's number says the type of its value.
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = forward(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        code = forward(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using Callback = void (*)();
        code = forward(handle, option, va_arg(args, Callback));
    } else if (option < CURLOPTTYPE_BLOB) {
        code = forward(handle, option, va_arg(args, curl_off_t));
    } else {
        code = forward(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    TARVIC_LIBCURL(curl_easy_getinfo);
    va_list args;
    va_start(args, info);
    // Every information code takes the address of where to store its value.
    const CURLcode code = forward(handle, info, va_arg(args, void*));
    va_end(args);
    return code;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // extern "C"
