// FsProjectProvider: the project store over one project directory on disk.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/provider.h"
#include "fs/error.h"
#include "fs/loader.h"
#include "fs/project_dir.h"

namespace tarvic::fs {

// Templates and users are read once, at the first use of either; artifacts, actions and pipelines
// are read from disk on every call. Every name or id that becomes part of a path passes the name
// check first, reads included (a refused name on a read is simply not there), and is used
// literally. Whole files are written through a temporary file and a rename; nothing is ever
// overwritten by a create or a rename. The project directory is opened once, when the store is
// built, and below it no symbolic link is followed: a linked file or directory is absent for every
// read, listing and search, and a write never goes through one. Only regular files are read as
// documents.
class FsProjectProvider final : public ProjectProvider {
  public:
    // A missing or broken "project.yaml", missing directories and unreadable documents are not
    // errors; a "project.yaml" that is there but cannot be read is (FsError::Io, "Cannot read
    // {path}: {reason}"), for its settings would otherwise silently give way to defaults.
    static Result<FsProjectProvider, FsError> load(const std::filesystem::path& code_root,
                                                   const std::filesystem::path& project_dir);

    // "{project_dir}/actions/{name}.md" and "{project_dir}/pipelines/{id}.md", unchecked.
    static std::filesystem::path action_path(const std::filesystem::path& project_dir,
                                             std::string_view name);
    static std::filesystem::path pipeline_path(const std::filesystem::path& project_dir,
                                               std::string_view pipeline_id);

    const std::filesystem::path& code_root() const { return m_code_root; }
    const std::filesystem::path& project_dir() const { return m_root.path(); }

    const config::Project& get_project() const override;
    const Template* get_template(std::string_view name) const override;
    const User* get_user(std::string_view unique_id) const override;
    std::vector<const User*> list_users() const override;
    std::vector<const Template*> list_templates() const override;
    std::optional<Artifact> load_artifact(std::string_view artifact_id) const override;
    void scan_artifacts(const ArtifactQuery& query,
                        const std::function<void(Artifact&&)>& visit) const override;
    void scan_prepared_artifacts(const ArtifactQuery& query,
                                 const std::function<void(Artifact&)>& prepare,
                                 const std::function<void(Artifact&&)>& visit) const override;
    LockResult lock_artifact(std::string_view artifact_id) const override;
    LockResult lock_record(RecordKind kind, std::string_view name) const override;
    StoreResult save_artifact_raw(const RecordLock& lock, std::string_view content) const override;
    StoreResult save_template_raw(const RecordLock& lock, std::string_view content) const override;
    StoreResult delete_template(const RecordLock& lock) const override;
    StoreResult delete_artifact(const RecordLock& lock) const override;
    StoreResult create_artifact_raw(std::string_view artifact_type, std::string_view artifact_id,
                                    std::string_view content) const override;
    std::optional<Action> get_action(std::string_view name) const override;
    std::vector<Action> list_actions() const override;
    StoreResult save_action_raw(const RecordLock& lock, std::string_view content) const override;
    StoreResult delete_action(const RecordLock& lock) const override;
    StoreResult rename_action(const RecordLock& lock, std::string_view new_name) const override;
    std::optional<Pipeline> get_pipeline(std::string_view pipeline_id) const override;
    std::vector<Pipeline> list_pipelines() const override;
    StoreResult save_pipeline_raw(const RecordLock& lock, std::string_view content) const override;
    StoreResult delete_pipeline(const RecordLock& lock) const override;
    StoreResult rename_pipeline(const RecordLock& lock, std::string_view new_id) const override;
    CreateResult create_record_raw(RecordKind kind, std::string_view name,
                                   std::string_view content) const override;
    std::string get_project_alias() const override;
    bool record_file_exists(RecordKind kind, std::string_view name) const override;

  private:
    explicit FsProjectProvider(ProjectDir root) : m_root(std::move(root)) {}

    // Templates and users, read together when one of them is first asked for: a command that
    // needs neither (an artifact read as JSON) reads no template.
    struct Records {
        std::once_flag read;
        loader::TemplateMap templates;
        loader::UserMap users;
    };
    const Records& records() const;

    config::Project m_project;
    std::filesystem::path m_code_root;
    ProjectDir m_root;
    std::unique_ptr<Records> m_records = std::make_unique<Records>();
};

}  // namespace tarvic::fs
