// The libcurl wrapper: easy handles and header lists owned by unique pointers, the library set up
// once per process, answers bounded in size.
#include "git/github/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>

namespace tarvic::git::github::http {
namespace {

// Performs one blocking HTTP request per call and turns it into a Response or an error text.
// perform builds the header list, sets the options on a fresh handle and runs the transfer, during
// which libcurl hands the data to on_body and on_header. Both callbacks write to one Received
// object on the stack of perform, which is read once the transfer has ended. An HTTP error status
// counts as a response here; only failed transfers and oversized bodies are errors. The text
// helpers at the end serve callers that build messages and URLs.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Frees the whole chain, so the pointer must hold the head of the list.
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What the two callbacks share with perform through the user pointer.
struct Received {
    Response response;
    // Tells a body stopped at the limit apart from other write errors, which libcurl reports with
    // the same code.
    bool too_large = false;
};

// Called repeatedly with pieces of the body. The limit is checked before appending, so the stored
// body never exceeds MAX_BODY_BYTES, and a body of exactly that size is accepted.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& received = *static_cast<Received*>(user);
    const size_t bytes = size * count;
    if (received.response.body.size() + bytes > MAX_BODY_BYTES) {
        received.too_large = true;
        // Returning less than was offered makes libcurl abort the transfer.
        return 0;
    }
    received.response.body.append(data, bytes);
    return bytes;
}

// The name must be given in lower case, as only the line is folded. Header names are
// case-insensitive, so "Link:" and "link:" both match "link:". The folding covers ASCII and does
// not depend on the locale.
bool iequals_prefix(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char a = line[i];
        const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        if (lower != name[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

// Called once per header line, status line included. The data is not null-terminated, hence the
// view with an explicit length. For "Link: <u>; rel=..." the name is cut off and trim drops the
// leading space and the trailing CR LF.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& received = *static_cast<Received*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    constexpr std::string_view LINK = "link:";
    // A new status line (an interim answer) starts the headers over.
    if (line.rfind("HTTP/", 0) == 0) received.response.link.reset();
    if (iequals_prefix(line, LINK)) {
        received.response.link = std::string(trim(line.substr(LINK.size())));
    }
    return bytes;
}

// The connection's socket, close-on-exec as every descriptor of this program is (libcurl's own
// are not; a child started meanwhile closes them itself).
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    // A failure gives -1, which libcurl takes as a bad socket and reports as a connection error.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void global_setup() {
    static std::once_flag once;
    // Global initialisation must not race with itself, and requests may come from several threads;
    // call_once makes later callers wait until it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string user_agent() { return "tarvic"; }

// The request must stay unchanged until this returns, since libcurl reads the body from it in
// place.
Result<Response, std::string> perform(const Request& request) {
    global_setup();
    Easy easy(curl_easy_init());
    if (!easy) return err(std::string("failed to create an HTTP handle"));
    CURL* h = easy.get();
    HeaderList headers;
    for (const std::string& header : request.headers) {
        // On failure the old list is untouched and still owned by headers, so the early return
        // frees it.
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (grown == nullptr) return err(std::string("failed to build the request headers"));
        (void)headers.release();
        // Appending to a non-empty list returns the same head. Ownership was released first
        // because reset would otherwise free the very list it is given.
        headers.reset(grown);
    }
    Received received;
    // Zeroed so that an empty buffer can be recognised after a failure without details.
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    // Together with the next option this ends a transfer that stays too slow for too long. There
    // is no limit on the total time, so a large but steady answer can finish.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, STALL_MIN_BYTES_PER_SECOND);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
    // A redirect is handed back as a response with its 3xx status, and the request headers go
    // nowhere else.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The temporary string is fine here because libcurl copies string options; the POST body below
    // is the exception.
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // Sets only the method word. Where a body is present, the options below make libcurl send
        // it.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        // The explicit size lets the body contain null bytes and spares libcurl from measuring it.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }
    const CURLcode code = curl_easy_perform(h);
    // Checked before the code, as the abort in on_body would otherwise show up as a generic write
    // error.
    if (received.too_large) return err(std::string("response body too large"));
    if (code != CURLE_OK) {
        std::string text = curl_easy_strerror(code);
        // The generic text comes first and the details follow, as in "Couldn't connect to server:
        // ...". Tests match on that beginning.
        if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
        return err(std::move(text));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &received.response.status);
    return std::move(received.response);
}

// Gives "404 Not Found" for a listed status and just the number, such as "418", for others.
std::string status_text(long status) {
    const char* reason = nullptr;
    switch (status) {
        case 200:
            reason = "OK";
            break;
        case 201:
            reason = "Created";
            break;
        case 204:
            reason = "No Content";
            break;
        case 301:
            reason = "Moved Permanently";
            break;
        case 302:
            reason = "Found";
            break;
        case 304:
            reason = "Not Modified";
            break;
        case 400:
            reason = "Bad Request";
            break;
        case 401:
            reason = "Unauthorized";
            break;
        case 403:
            reason = "Forbidden";
            break;
        case 404:
            reason = "Not Found";
            break;
        case 405:
            reason = "Method Not Allowed";
            break;
        case 409:
            reason = "Conflict";
            break;
        case 410:
            reason = "Gone";
            break;
        case 422:
            reason = "Unprocessable Entity";
            break;
        case 429:
            reason = "Too Many Requests";
            break;
        case 500:
            reason = "Internal Server Error";
            break;
        case 502:
            reason = "Bad Gateway";
            break;
        case 503:
            reason = "Service Unavailable";
            break;
        case 504:
            reason = "Gateway Timeout";
            break;
        default:
            break;
    }
    std::string text = std::to_string(status);
    if (reason != nullptr) text += std::string(" ") + reason;
    return text;
}

// Letters and digits always pass, as do the characters in keep; every other byte becomes % and two
// hex digits. A "%" not in keep turns into %25, so text that is already encoded would be encoded
// twice.
std::string percent_encode(std::string_view text, std::string_view keep) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // char may be signed, and a negative value shifted right would index before the table.
        const auto byte = static_cast<unsigned char>(c);
        const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9');
        if (alnum || keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            // The high half comes first: a colon is 0x3A, which gives "3" and "A", so "%3A". UTF-8
            // characters are encoded byte by byte.
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace tarvic::git::github::http
