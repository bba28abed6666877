// The boundary read from a multipart form's Content-Type: wherever it stands among the
// parameters, in every form HTTP writes them, and refused where the field names none or an
// unsound one.
#include "dev/form_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvic::dev {
namespace {

// Table-driven checks of multipart_boundary: one table pairs accepted fields with the boundary
// each must give, another lists fields that must give none. A last test writes boundaries with
// plain_form_type and reads them back, so that writer and reader agree on when quotes are needed.
// A failure prints the field or boundary at hand, as one test covers many.
struct Case {
    std::string field;
    std::optional<std::string> boundary;
};

TEST(MultipartBoundary, ReadsTheBoundaryAmongTheParameters) {
    // The longest boundary accepted; the refusing test takes 71, so the two fix the limit from
    // both sides.
    const std::string seventy(70, 'b');
    // In the row with two quoted values, the backslash in X\X is dropped, giving XX, and the
    // boundary=YY inside the value of a is text, not a second parameter.
    const Case cases[] = {
        {"multipart/form-data; boundary=XX", "XX"},
        {"multipart/form-data; charset=utf-8; boundary=XX", "XX"},
        {"multipart/form-data; boundary=XX; charset=utf-8", "XX"},
        {"multipart/form-data; a=1; boundary=XX; b=2", "XX"},
        {"Multipart/Form-Data;BOUNDARY=XX", "XX"},
        {"multipart/form-data ;\tboundary=XX\t; charset=utf-8 ", "XX"},
        {"multipart/form-data;; boundary=XX;;", "XX"},
        {"multipart/form-data; boundary=\"a b:c\"", "a b:c"},
        {"multipart/form-data; boundary=\"X\\X\"; a=\"; boundary=YY\"", "XX"},
        {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
         "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
        {"multipart/form-data; xboundary=YY; boundary=XX", "XX"},
        {"multipart/form-data; boundary=" + seventy, seventy},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(multipart_boundary(c.field), c.boundary) << c.field;
    }
}

TEST(MultipartBoundary, RefusesAFieldWithoutASoundBoundary) {
    const std::string seventy_one = "multipart/form-data; boundary=" + std::string(71, 'b');
    // The entries are views, so seventy_one is a named string that outlives the loop.
    const std::string_view fields[] = {
        "",
        "multipart/form-data",
        "multipart/form-data;;",
        "multipart/form-data; a=1; b=2",
        "multipart/form-data; boundary=",
        "multipart/form-data; boundary=\"\"",
        "multipart/form-data; boundary",
        "multipart/form-data; boundary=XX; boundary=YY",
        "multipart/form-data; boundary=\"XX",
        "multipart/form-data; boundary=\"XX\\",
        "multipart/form-data; boundary=XX YY",
        "multipart/form-data; boundary =XX",
        "multipart/form-data; =XX",
        "multipart/form-data; boundary=\"ends \"",
        "multipart/form-data; boundary=\"x\\\"y\"",
        "multipart/form-data; boundary=a@b",
        "multipart/form-data, boundary=XX",
        "multipart/form-datax; boundary=XX",
        "multipart/mixed; boundary=XX",
        "text/plain; boundary=XX",
        "multipart /form-data; boundary=XX",
        seventy_one,
    };
    for (const std::string_view field : fields) {
        EXPECT_EQ(multipart_boundary(field), std::nullopt) << field;
    }
}

TEST(MultipartBoundary, ThePlainFormReadsTheSame) {
    // All but XX hold characters no token may have, such as a space or =, so they come back whole
    // only when quoted.
    for (const std::string_view boundary : {"XX", "a b:c", "'()+_,-./:=?", "boundary=x"}) {
        EXPECT_EQ(multipart_boundary(plain_form_type(boundary)), std::string(boundary)) << boundary;
    }
}

}  // namespace
}  // namespace tarvic::dev
