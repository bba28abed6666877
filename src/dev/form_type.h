// The boundary of a multipart form, read from the request's Content-Type as HTTP writes media
// types and their parameters. The program's route check and the transport module read it alike,
// so that the form the module parses has the boundary the check accepted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvic::dev {

// The boundary of CONTENT_TYPE when it names multipart/form-data (in any case) with exactly one
// boundary parameter, else none. Parameters follow the type, each after a ";" with spaces or tabs
// around it, and may be empty (";;"); a name is a token (in any case) and its value a token or a
// quoted string with backslash escapes. A parameter without "=" or a value, or anything else
// after a value, makes the whole field unreadable. The boundary must be one a multipart body can
// have: 1 to 70 of the digits, letters, space and '()+_,-./:=?, not ending in a space.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The Content-Type the transport gives the form parser in place of the client's: the type and its
// boundary alone (quoted unless it is a token), as the parser reads one.
std::string plain_form_type(std::string_view boundary);

}  // namespace tarvic::dev
