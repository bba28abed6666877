// The name check, record paths and the message of a record file not written.
#include "fs/paths.h"

namespace tarvic::fs {

std::optional<std::string> sanitize_path_component(std::string_view name) {
    if (name.empty()) return "Name cannot be empty.";
    // The length 3 is given because the literal holds a NUL: without it the view would end there
    // and only "/" and "\" would be searched for. The second search refuses ".." anywhere, so
    // "a..b" fails as well.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return "Name '" + std::string(name) +
               "' contains unsafe path characters. Must not contain '/', '\\', or '..'.";
    }
    return std::nullopt;
}

Result<std::filesystem::path, std::string> record_path(const std::filesystem::path& project_dir,
                                                       std::string_view folder,
                                                       std::string_view name) {
    // Only the name is checked here. The folder is joined as it comes, so a folder taken from a
    // caller's input has to pass the check first, as artifact_path does with the type.
    if (auto refusal = sanitize_path_component(name)) return err(std::move(*refusal));
    return project_dir / folder / (std::string(name) + ".md");
}

Result<std::filesystem::path, std::string> artifact_path(const std::filesystem::path& project_dir,
                                                         std::string_view type,
                                                         std::string_view id) {
    // Checked before the type becomes the folder of record_path, which checks the id alone. When
    // both are bad, the refusal names the type.
    if (auto refusal = sanitize_path_component(type)) return err(std::move(*refusal));
    return record_path(project_dir / "artifacts", type, id);
}

std::string write_failure(std::string_view path, std::string_view reason) {
    return "Cannot write " + std::string(path) + ": " + std::string(reason);
}

}  // namespace tarvic::fs
