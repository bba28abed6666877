// FsProjectProvider: actions, pipelines, and the saving, creating, deleting and renaming of record
// documents.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/unicode.h"
#include "core/action_document.h"
#include "core/pipeline_document.h"
#include "core/record_file.h"
#include "fs/file_io.h"
#include "fs/paths.h"
#include "fs/provider.h"
#include "platform/error.h"

namespace tarvic::fs {
namespace {

namespace stdfs = std::filesystem;
using file_io::EntryType;

struct RecordFolder {
    std::string_view folder;
    std::string_view kind;
};

// The folder and the kind's name in messages, by RecordKind.
constexpr std::array<RecordFolder, 3> RECORD_FOLDERS = {
    RecordFolder{"templates", "Template"},
    RecordFolder{"actions", "Action"},
    RecordFolder{"pipelines", "Pipeline"},
};

// Sorted by `key`, stable, comparing bytes.
template <class Record, class Key>
std::vector<Record> sorted(std::vector<Record> records, Key key) {
    std::stable_sort(records.begin(), records.end(),
                     [&](const Record& a, const Record& b) { return key(a) < key(b); });
    return records;
}

Result<Action, ProjectError> parse_action(loader::Document&& document) {
    return action::parse_action_from_content(record_file::path_text(document.path),
                                             document.file_name, std::move(document.text));
}

Result<Pipeline, ProjectError> parse_pipeline(loader::Document&& document) {
    return pipeline::parse_pipeline_from_content(record_file::path_text(document.path),
                                                 document.file_name, std::move(document.text));
}

// The record "{folder}/{name}.md" parsed, or none when the name is refused, the file is missing,
// is not a regular file or does not parse.
template <class Parse>
auto get_record(const ProjectDir& root, std::string_view folder, std::string_view name, Parse parse)
    -> std::optional<typename std::invoke_result_t<Parse, loader::Document&&>::value_type> {
    if (sanitize_path_component(name)) return std::nullopt;
    std::optional<loader::Document> document =
        loader::read_document(root, folder, std::string(name) + ".md");
    if (!document) return std::nullopt;
    auto parsed = parse(std::move(*document));
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
}

std::string file_name_of(std::string_view name) { return std::string(name) + ".md"; }

// A record file that is there to delete or rename: any entry but a symbolic link, which counts as
// absent.
bool record_entry_exists(int dir, const std::string& file_name) {
    auto type = file_io::entry_type(dir, file_name);
    return type.ok() && *type != EntryType::Link;
}

// The text a pipeline file may hold: it parses and is valid.
StoreResult check_pipeline(const stdfs::path& project_dir, std::string_view pipeline_id,
                           std::string_view content) {
    const stdfs::path path = project_dir / "pipelines" / file_name_of(pipeline_id);
    auto parsed = pipeline::parse_pipeline_from_content(
        record_file::path_text(path), file_name_of(pipeline_id), std::string(content));
    if (!parsed.ok()) return err(parsed.error().message());
    if (parsed->load_error) return err(*parsed->load_error);
    return Ok{};
}

}  // namespace

std::optional<Action> FsProjectProvider::get_action(std::string_view name) const {
    return get_record(m_root, "actions", name, parse_action);
}

std::vector<Action> FsProjectProvider::list_actions() const {
    return sorted(loader::parse_documents(m_root, "actions", parse_action),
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
    return get_record(m_root, "pipelines", pipeline_id, parse_pipeline);
}

std::vector<Pipeline> FsProjectProvider::list_pipelines() const {
    return sorted(loader::parse_documents(m_root, "pipelines", parse_pipeline),
                  [](const Pipeline& pipeline) -> const std::string& { return pipeline.id; });
}

StoreResult FsProjectProvider::save_pipeline_raw(std::string_view pipeline_id,
                                                 std::string_view content) const {
    if (auto refusal = sanitize_path_component(pipeline_id)) return err(std::move(*refusal));
    TRY(check_pipeline(m_root.path(), pipeline_id, content));
    return save_record("pipelines", pipeline_id, content);
}

StoreResult FsProjectProvider::delete_pipeline(std::string_view pipeline_id) const {
    return delete_record("pipelines", "Pipeline", pipeline_id);
}

StoreResult FsProjectProvider::rename_pipeline(std::string_view old_id,
                                               std::string_view new_id) const {
    return rename_record("pipelines", "Pipeline", old_id, new_id);
}

bool FsProjectProvider::record_file_exists(RecordKind kind, std::string_view name) const {
    if (sanitize_path_component(name)) return false;
    auto dir = m_root.open_directory(RECORD_FOLDERS[static_cast<std::size_t>(kind)].folder);
    return dir.ok() && file_io::entry_type(dir->get(), file_name_of(name)).ok();
}

std::unique_ptr<RecordLock> FsProjectProvider::lock_record(RecordKind kind,
                                                           std::string_view name) const {
    if (sanitize_path_component(name)) return nullptr;
    return lock_file_below(RECORD_FOLDERS[static_cast<std::size_t>(kind)].folder,
                           file_name_of(name));
}

CreateResult FsProjectProvider::create_record_raw(RecordKind kind, std::string_view name,
                                                  std::string_view content) const {
    const RecordFolder& record = RECORD_FOLDERS[static_cast<std::size_t>(kind)];
    const auto failed = [](std::string message) {
        return err(CreateError{CreateError::Kind::Failed, std::move(message)});
    };
    if (auto refusal = sanitize_path_component(name)) return failed(std::move(*refusal));
    if (kind == RecordKind::Pipeline) {
        if (auto checked = check_pipeline(m_root.path(), name, content); !checked.ok()) {
            return failed(std::move(checked).error());
        }
    }
    auto directory = m_root.make_directories(record.folder);
    if (!directory.ok()) return failed(directory.error().message());
    auto created = file_io::create_file_exclusive(directory->fd(), file_name_of(name), content);
    if (created.ok()) return Ok{};
    directory->remove_made();
    if (created.error() == std::errc::file_exists) {
        return err(
            CreateError{CreateError::Kind::NameTaken,
                        std::string(record.kind) + " '" + std::string(name) + "' already exists."});
    }
    return failed(created.error().message());
}

StoreResult FsProjectProvider::save_record(std::string_view folder, std::string_view name,
                                           std::string_view content) const {
    if (auto refusal = sanitize_path_component(name)) return err(std::move(*refusal));
    auto directory = m_root.make_directories(folder);
    if (!directory.ok()) return err(directory.error().message());
    auto written = file_io::write_file(directory->fd(), file_name_of(name), content);
    if (!written.ok()) {
        directory->remove_made();
        return err(written.error().message());
    }
    return Ok{};
}

StoreResult FsProjectProvider::delete_record(std::string_view folder, std::string_view kind,
                                             std::string_view name) const {
    if (auto refusal = sanitize_path_component(name)) return err(std::move(*refusal));
    const std::string file_name = file_name_of(name);
    auto dir = m_root.open_directory(folder);
    if (!dir.ok() || !record_entry_exists(dir->get(), file_name)) {
        return err(std::string(kind) + " '" + std::string(name) + "' not found.");
    }
    if (::unlinkat(dir->get(), file_name.c_str(), 0) != 0) {
        return err(platform::system_message(errno));
    }
    return Ok{};
}

StoreResult FsProjectProvider::rename_record(std::string_view folder, std::string_view kind,
                                             std::string_view old_name,
                                             std::string_view new_name) const {
    if (auto refusal = sanitize_path_component(old_name)) return err(std::move(*refusal));
    if (auto refusal = sanitize_path_component(new_name)) return err(std::move(*refusal));
    const std::string old_file = file_name_of(old_name);
    const std::string new_file = file_name_of(new_name);
    auto dir = m_root.open_directory(folder);
    if (!dir.ok() || !record_entry_exists(dir->get(), old_file)) {
        return err(std::string(kind) + " '" + std::string(old_name) + "' not found.");
    }
    const int fd = dir->get();
    auto already_exists = [&] {
        return err(std::string(kind) + " '" + std::string(new_name) + "' already exists.");
    };
    if (unicode::to_lower(old_name) != unicode::to_lower(new_name)) {
        if (file_io::entry_type(fd, new_file).ok()) return already_exists();
        auto renamed = file_io::rename_no_replace(fd, old_file, new_file);
        if (!renamed.ok()) return err(renamed.error().message());
        return Ok{};
    }
    // Names that differ in letter case alone go through a temporary name, so that a file system
    // that ignores case really changes the name. Where case matters, a different file may
    // already hold the new name; it is never replaced.
    if (old_name != new_name && file_io::entry_type(fd, new_file).ok() &&
        !file_io::same_file(fd, old_file, new_file)) {
        return already_exists();
    }
    const std::string temp_file = std::string(old_name) + ".tmp-rename.md";
    auto first = file_io::rename_no_replace(fd, old_file, temp_file);
    if (!first.ok()) return err(first.error().message());
    auto second = file_io::rename_no_replace(fd, temp_file, new_file);
    if (!second.ok()) {
        // Put the file back under its old name rather than leave it under the temporary one.
        (void)file_io::rename_no_replace(fd, temp_file, old_file);
        return err(second.error().message());
    }
    return Ok{};
}

}  // namespace tarvic::fs
