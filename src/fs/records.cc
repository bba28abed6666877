// FsProjectProvider: actions, pipelines, and the saving, deleting and renaming of record documents.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/unicode.h"
#include "core/action.h"
#include "core/pipeline.h"
#include "core/record_file.h"
#include "fs/file_io.h"
#include "fs/paths.h"
#include "fs/provider.h"

namespace tarvic::fs {
namespace {

namespace stdfs = std::filesystem;

// Sorted by `key`, stable, comparing bytes.
template <class Record, class Key>
std::vector<Record> sorted(std::vector<Record> records, Key key) {
    std::stable_sort(records.begin(), records.end(),
                     [&](const Record& a, const Record& b) { return key(a) < key(b); });
    return records;
}

// The record "{folder}/{name}.md" parsed, or none when the name is refused, the file is missing
// or it does not parse.
template <class Record, class Parse>
std::optional<Record> get_record(const stdfs::path& project_dir, std::string_view folder,
                                 std::string_view name, Parse parse) {
    auto path = record_path(project_dir, folder, name);
    if (!path.ok() || !file_io::path_exists(*path)) return std::nullopt;
    auto parsed = parse(*path, std::string(name) + ".md");
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
}

StoreResult write_record(const stdfs::path& path, std::string_view content) {
    auto directories = file_io::make_directories(path.parent_path());
    if (!directories.ok()) return err(directories.error().message());
    auto written = file_io::write_file(path, content);
    if (!written.ok()) {
        file_io::remove_made_directories(*directories);
        return err(written.error().message());
    }
    return Ok{};
}

}  // namespace

std::optional<Action> FsProjectProvider::get_action(std::string_view name) const {
    return get_record<Action>(m_project_dir, "actions", name, action::parse_action_from_file);
}

std::vector<Action> FsProjectProvider::list_actions() const {
    return sorted(
        loader::parse_documents(m_project_dir / "actions", action::parse_action_from_file),
        [](const Action& action) -> const std::string& { return action.name; });
}

StoreResult FsProjectProvider::save_action_raw(std::string_view name,
                                               std::string_view content) const {
    return save_record("actions", name, content);
}

StoreResult FsProjectProvider::delete_action(std::string_view name) const {
    return delete_record("actions", "Action", name);
}

StoreResult FsProjectProvider::rename_action(std::string_view old_name,
                                             std::string_view new_name) const {
    return rename_record("actions", "Action", old_name, new_name);
}

std::optional<Pipeline> FsProjectProvider::get_pipeline(std::string_view pipeline_id) const {
    return get_record<Pipeline>(m_project_dir, "pipelines", pipeline_id,
                                pipeline::parse_pipeline_from_file);
}

std::vector<Pipeline> FsProjectProvider::list_pipelines() const {
    return sorted(
        loader::parse_documents(m_project_dir / "pipelines", pipeline::parse_pipeline_from_file),
        [](const Pipeline& pipeline) -> const std::string& { return pipeline.id; });
}

StoreResult FsProjectProvider::save_pipeline_raw(std::string_view pipeline_id,
                                                 std::string_view content) const {
    stdfs::path path = TRY(record_path(m_project_dir, "pipelines", pipeline_id));
    auto parsed = pipeline::parse_pipeline_from_content(
        record_file::path_text(path), std::string(pipeline_id) + ".md", std::string(content));
    if (!parsed.ok()) return err(parsed.error().message());
    if (parsed->load_error) return err(*parsed->load_error);
    return write_record(path, content);
}

StoreResult FsProjectProvider::delete_pipeline(std::string_view pipeline_id) const {
    return delete_record("pipelines", "Pipeline", pipeline_id);
}

StoreResult FsProjectProvider::rename_pipeline(std::string_view old_id,
                                               std::string_view new_id) const {
    return rename_record("pipelines", "Pipeline", old_id, new_id);
}

bool FsProjectProvider::record_file_exists(RecordKind kind, std::string_view name) const {
    static constexpr std::string_view FOLDERS[] = {"templates", "actions", "pipelines"};
    auto path = record_path(m_project_dir, FOLDERS[static_cast<std::size_t>(kind)], name);
    return path.ok() && file_io::path_exists(*path);
}

StoreResult FsProjectProvider::save_record(std::string_view folder, std::string_view name,
                                           std::string_view content) const {
    stdfs::path path = TRY(record_path(m_project_dir, folder, name));
    return write_record(path, content);
}

StoreResult FsProjectProvider::delete_record(std::string_view folder, std::string_view kind,
                                             std::string_view name) const {
    stdfs::path path = TRY(record_path(m_project_dir, folder, name));
    if (!file_io::path_exists(path)) {
        return err(std::string(kind) + " '" + std::string(name) + "' not found.");
    }
    if (::unlink(path.c_str()) != 0) return err(file_io::system_message(errno));
    return Ok{};
}

StoreResult FsProjectProvider::rename_record(std::string_view folder, std::string_view kind,
                                             std::string_view old_name,
                                             std::string_view new_name) const {
    stdfs::path old_path = TRY(record_path(m_project_dir, folder, old_name));
    stdfs::path new_path = TRY(record_path(m_project_dir, folder, new_name));
    if (!file_io::path_exists(old_path)) {
        return err(std::string(kind) + " '" + std::string(old_name) + "' not found.");
    }
    auto already_exists = [&] {
        return err(std::string(kind) + " '" + std::string(new_name) + "' already exists.");
    };
    if (unicode::to_lower(old_name) != unicode::to_lower(new_name)) {
        if (file_io::path_exists(new_path)) return already_exists();
        auto renamed = file_io::rename_no_replace(old_path, new_path);
        if (!renamed.ok()) return err(renamed.error().message());
        return Ok{};
    }
    // Names that differ in letter case alone go through a temporary name, so that a file system
    // that ignores case really changes the name. Where case matters, a different file may
    // already hold the new name; it is never replaced.
    if (old_name != new_name && file_io::path_exists(new_path) &&
        !file_io::same_file(old_path, new_path)) {
        return already_exists();
    }
    stdfs::path temp_path = m_project_dir / folder / (std::string(old_name) + ".tmp-rename.md");
    auto first = file_io::rename_no_replace(old_path, temp_path);
    if (!first.ok()) return err(first.error().message());
    auto second = file_io::rename_no_replace(temp_path, new_path);
    if (!second.ok()) {
        // Put the file back under its old name rather than leave it under the temporary one.
        (void)file_io::rename_no_replace(temp_path, old_path);
        return err(second.error().message());
    }
    return Ok{};
}

}  // namespace tarvic::fs
