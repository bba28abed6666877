// Steps shared by the template, action and pipeline handlers: the name check that comes before
// any text is asked for, where the text to store comes from, and when a rename must look for the
// new name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/error.h"
#include "commands/prompts.h"
#include "core/provider.h"

namespace tarvic::commands {

// The store's refusal of a name that cannot become a file name ("Name cannot be empty.", "Name
// '{}' contains unsafe path characters. …"), as CliError::Parse; checked before the editor opens so
// that nothing typed is lost on a refusal.
Result<void, CliError> check_record_name(std::string_view name);

// When an edit counts as no change and cancels the command.
enum class Unchanged {
    // The text, trimmed of white space at both ends, equals the seed trimmed the same way (create).
    TrimmedEqual,
    // The text is byte for byte the seed (update).
    ByteEqual,
};

// The text to store: `content` when given; without it, refused when not interactive ("Content is
// required in non-interactive mode."), else the editor's text on `seed`, cancelled when it is
// unchanged by `rule`.
Result<std::string, CliError> content_to_store(const std::optional<std::string>& content,
                                               bool interactive, std::string_view seed,
                                               Unchanged rule, const Editor& editor);

// Creates the record's file, never replacing one: a name taken by the time the file is made (by
// another process creating it at once) is the kind's "already exists" error; other failures are
// CliError::Parse with the store's text.
Result<void, CliError> create_record(const ProjectProvider& store, RecordKind kind,
                                     std::string_view name, std::string_view text);

// Whether the names differ other than by letter case (full Unicode lower-casing), so that a rename
// must first make sure the new name is free.
bool differs_beyond_case(std::string_view old_name, std::string_view new_name);

}  // namespace tarvic::commands
