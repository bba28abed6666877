// Reading a multipart form's Content-Type: one pass over the field, each step moving past what it
// read, so that no field can hold the reader.
#include "dev/form_type.h"

#include <algorithm>
#include <cstddef>

namespace tarvic::dev {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_token_char(char c) {
    return is_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether A equals B, which is in lower case, without regard to the case of A's letters.
bool equals_lower(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

bool valid_boundary(std::string_view boundary) {
    if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') return false;
    for (const char c : boundary) {
        if (!is_alnum(c) && std::string_view("'()+_,-./:=? ").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A cursor over the field.
class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool done() const { return m_at == m_text.size(); }
    bool next_is(char c) const { return !done() && m_text[m_at] == c; }
    void skip() { ++m_at; }
    void skip_spaces() {
        while (!done() && is_space(m_text[m_at])) ++m_at;
    }
    std::string_view take_token() {
        const std::size_t start = m_at;
        while (!done() && is_token_char(m_text[m_at])) ++m_at;
        return m_text.substr(start, m_at - start);
    }
    // A quoted string's content, its escapes undone, the cursor on its opening quote; none when
    // the field ends before its closing quote.
    std::optional<std::string> take_quoted() {
        std::string value;
        ++m_at;
        while (!done()) {
            char c = m_text[m_at++];
            if (c == '"') return value;
            if (c == '\\') {
                if (done()) return std::nullopt;
                c = m_text[m_at++];
            }
            value += c;
        }
        return std::nullopt;
    }

  private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    Reader reader(content_type);
    reader.skip_spaces();
    const std::string_view type = reader.take_token();
    if (!reader.next_is('/')) return std::nullopt;
    reader.skip();
    const std::string_view subtype = reader.take_token();
    if (!equals_lower(type, "multipart") || !equals_lower(subtype, "form-data")) {
        return std::nullopt;
    }
    std::optional<std::string> boundary;
    reader.skip_spaces();
    while (!reader.done()) {
        if (!reader.next_is(';')) return std::nullopt;
        reader.skip();
        reader.skip_spaces();
        if (reader.done() || reader.next_is(';')) continue;
        const std::string_view name = reader.take_token();
        if (name.empty() || !reader.next_is('=')) return std::nullopt;
        reader.skip();
        std::optional<std::string> value;
        if (reader.next_is('"')) {
            value = reader.take_quoted();
        } else if (const std::string_view token = reader.take_token(); !token.empty()) {
            value = std::string(token);
        }
        if (!value) return std::nullopt;
        reader.skip_spaces();
        if (equals_lower(name, "boundary")) {
            if (boundary) return std::nullopt;
            boundary = std::move(value);
        }
    }
    if (!boundary || !valid_boundary(*boundary)) return std::nullopt;
    return boundary;
}

std::string plain_form_type(std::string_view boundary) {
    // A boundary holds no quote or backslash: quoting it needs no escapes.
    const bool token = std::all_of(boundary.begin(), boundary.end(), is_token_char);
    const std::string quote = token ? "" : "\"";
    return "multipart/form-data; boundary=" + quote + std::string(boundary) + quote;
}

}  // namespace tarvic::dev
