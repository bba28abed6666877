// Action documents: launch modes from `modes` or the `command` short form.
#include "core/action_document.h"

#include "core/record_file.h"

namespace tarvic::action {

// Turns an action document into an Action. The file variant only reads the text and hands it on;
// the content variant splits off the front matter, reads the metadata from it and passes the parts
// to Action::create. A step that fails ends the parse at once through TRY.
Result<Action, ProjectError> parse_action_from_file(const std::filesystem::path& path,
                                                    std::string_view file_name) {
    std::string content = TRY(record_file::read(path));
    return parse_action_from_content(record_file::path_text(path), file_name, std::move(content));
}

Result<Action, ProjectError> parse_action_from_content(std::string path, std::string_view file_name,
                                                       std::string content) {
    // The mark has to go before the split, and the stripped text is also what the action keeps.
    content = record_file::without_byte_order_mark(std::move(content));
    document::SplitDocument split = TRY(record_file::split(content));
    // A document without metadata gets a default ActionMetadata instead of an error.
    ActionMetadata metadata =
        TRY(record_file::read_metadata(split, "Failed to parse action metadata",
                                       read_action_metadata))
            .value_or(ActionMetadata{});
    return Action::create(record_file::strip_md_all(file_name), std::move(path),
                          std::string(file_name), std::move(content), std::move(split.body),
                          metadata.resolved_modes(), std::move(metadata.display),
                          std::move(metadata.forward), metadata.success);
}

}  // namespace tarvic::action
