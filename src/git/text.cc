// Lossy UTF-8 for names that come from the file system.
#include "git/text.h"

#include "base/unicode.h"

namespace tarvic::git::text {

std::string lossy(std::string_view bytes) {
    if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        const char32_t c = unicode::decode_next(bytes, pos);
        if (c == U'\uFFFD' && bytes.compare(start, 3, "\xEF\xBF\xBD") != 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes, start, pos - start);
        }
    }
    return out;
}

}  // namespace tarvic::git::text
