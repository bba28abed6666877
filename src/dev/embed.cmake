# Writes OUTPUT, a C++ source defining the bytes of INPUT as tarvic::dev::assets::overlay_bytes().
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# One line per 32 bytes keeps the compiler's line buffer small.
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',)){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the overlay bundle; do not edit.
#include \"dev/assets.h\"

namespace tarvic::dev::assets {
namespace {
const char OVERLAY[${size} + 1] = {
${bytes}'\\0'};
}  // namespace

std::string_view overlay_bytes() { return std::string_view(OVERLAY, ${size}); }

}  // namespace tarvic::dev::assets
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
