// The dev server's HTTP transport, a module of its own (tarvic-http.so beside the executable) that
// only `tarvic dev` loads: the HTTP library it wraps brings a shared C++ runtime, TLS, zlib and
// brotli, which every other command would otherwise map at start. Program and module meet through
// C types only (texts as pointer and size, callbacks as function pointers; no C++ object, no
// exception, no allocation freed on the other side), so each may carry its own C++ runtime.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes owned by the side that passes them, valid for the call they are passed to.
struct tarvic_http_text {
    const char* data;
    size_t size;
};

struct tarvic_http_pair {
    struct tarvic_http_text name;
    struct tarvic_http_text value;
};

// One part of a multipart form.
struct tarvic_http_part {
    struct tarvic_http_text name;
    struct tarvic_http_text content_type;
    struct tarvic_http_text data;
};

struct tarvic_http_request {
    struct tarvic_http_text method;
    // As sent: not percent-decoded, without the query.
    struct tarvic_http_text path;
    const struct tarvic_http_pair* headers;
    size_t header_count;
    // Percent-decoded, in the order sent.
    const struct tarvic_http_pair* query;
    size_t query_count;
    // Empty before the body is read.
    struct tarvic_http_text body;
    const struct tarvic_http_part* parts;
    size_t part_count;
};

// The module's answer under construction, written through the module's functions below.
struct tarvic_http_answer;
// Where a stream writes its chunks.
struct tarvic_http_sink;
struct tarvic_http_server;

// The program's side, called from the module's worker threads (any number at once).
struct tarvic_http_host {
    void* context;
    // Before the body is read: returns 1 when it answered the request, 0 to go on to handle().
    int (*check)(void* context, const struct tarvic_http_request* request,
                 struct tarvic_http_answer* answer);
    void (*handle)(void* context, const struct tarvic_http_request* request,
                   struct tarvic_http_answer* answer);
    // A stream handle() started: writes its next chunk (or none) through write(); returns 0 once
    // the stream is over or a write failed.
    int (*stream_next)(void* stream, struct tarvic_http_sink* sink,
                       int (*write)(struct tarvic_http_sink* sink, const char* data, size_t size));
    // The stream's connection is done with it: called once for every stream started.
    void (*stream_end)(void* stream);
    // The stream's client left: a stream_next waiting now, and every later one, returns 0 at
    // once. Called from another thread than stream_next's, never after stream_end.
    void (*stream_cancel)(void* stream);
    // Accepting a connection failed with ERROR (an errno value); the server goes on, after a
    // pause when it is out of descriptors or memory. Called from the listening thread alone, for
    // every failure but those of a connection that went before it was taken.
    void (*accept_failed)(void* context, int error);
};

// The module's side. Every text is copied before the call returns.
struct tarvic_http_module {
    // A server that answers through HOST (which must outlive it); bodies above BODY_LIMIT bytes
    // are refused.
    struct tarvic_http_server* (*create)(const struct tarvic_http_host* host, size_t body_limit);
    // Binds 127.0.0.1:PORT; returns 1 on success.
    int (*bind)(struct tarvic_http_server* server, uint16_t port);
    // Serves until stop(); returns 0 when serving failed.
    int (*serve)(struct tarvic_http_server* server);
    // Safe from any thread, also before serve(): then takes no new connection, lets each request
    // in flight finish (a connection whose request has not arrived whole is closed), ends the
    // streams (once stream_next returns 0) and returns from serve().
    void (*stop)(struct tarvic_http_server* server);
    void (*destroy)(struct tarvic_http_server* server);

    // From check(), for a request it lets through: its body may have LIMIT bytes (else the
    // server's limit applies). One that announces more is answered STATUS with BODY of
    // CONTENT_TYPE before any of it is read; a chunked one as soon as its decoded data would go
    // beyond, no more of it read. The connection then closes. With a LIMIT of 0 a chunked body
    // is read before handle() is called: one whose first chunk-size line is malformed is
    // answered 400, one whose first chunk holds data STATUS.
    void (*limit_body)(struct tarvic_http_answer* answer, size_t limit, int status,
                       struct tarvic_http_text body, struct tarvic_http_text content_type);

    void (*set_status)(struct tarvic_http_answer* answer, int status);
    void (*set_header)(struct tarvic_http_answer* answer, struct tarvic_http_text name,
                       struct tarvic_http_text value);
    void (*set_body)(struct tarvic_http_answer* answer, struct tarvic_http_text body,
                     struct tarvic_http_text content_type);
    // The answer is a chunked stream of STREAM (stream_next and stream_end of the host).
    void (*set_stream)(struct tarvic_http_answer* answer, struct tarvic_http_text content_type,
                       void* stream);
};

// The one symbol the module exports; its number changes with this interface, so that a module of
// another version is refused rather than called.
#define TARVIC_HTTP_MODULE_SYMBOL "tarvic_http_module_4"
const struct tarvic_http_module* tarvic_http_module_4(void);

#ifdef __cplusplus
}
#endif
