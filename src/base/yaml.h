// YAML reading (libyaml events into a Value tree) and our own block-style YAML writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/value.h"

namespace tarvic::yaml {

struct ParseError {
    // The reader's message, e.g. "did not find expected ',' or ']' at line 3 column 1, while
    // parsing a flow sequence at line 2 column 5".
    std::string message;
    Mark mark;
};

// Counts of documents matter to some readers (project.yaml); parse_stream gives every document.
// Plain scalars resolve by the YAML 1.2 core schema: null (empty, ~, null, Null, NULL), booleans
// (true/True/TRUE, false/False/FALSE), integers (decimal, 0o octal, 0x hex; signed 64-bit, else
// unsigned 64-bit, else float), floats (including .inf, -.inf, .nan spellings), everything else
// text. Quoted and block scalars are text. Explicit tags !!str, !!int, !!float, !!bool, !!null are
// honoured (a text that does not fit its tag is an error); the non-specific tag "!" makes text;
// other tags are kept in `tag` and do not change the reading. Aliases read as null with is_alias
// set (never expanded). Every scalar keeps its source text and style. Nesting deeper than 128 fails
// with "recursion limit exceeded". `first_line` is the line number of the text's first line in
// marks and messages (front matter counts from its place in the document).
Result<std::vector<Value>, ParseError> parse_stream(std::string_view text,
                                                    std::uint32_t first_line = 1);

// The first document, or a null Value when the stream holds none. A malformed later document
// still fails the whole text.
Result<Value, ParseError> parse(std::string_view text, std::uint32_t first_line = 1);

// Block-style YAML of a value, ending with a line break when non-empty: maps as "key: value" lines,
// sequences as "- item" lines, nested collections indented by two spaces, empty collections as {}
// and []. A text is written plain only when every YAML 1.1 and 1.2 reader reads it back as that
// same text; otherwise it is quoted. Whole floats are written with ".0"; non-finite floats as .inf,
// -.inf and .nan. Keys follow the same quoting rule. Never fails.
std::string emit(const Value& value);

// Whether a text may be written as a plain scalar (the rule emit uses).
bool can_be_plain(std::string_view text);

}  // namespace tarvic::yaml
