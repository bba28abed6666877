// Test support: a project store held in memory, with templates and users parsed from documents
// and every other operation unused.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/provider.h"
#include "core/template_document.h"
#include "core/user_document.h"

namespace tarvic::testing {

// Serves as a project store for tests, keeping templates, users and artifacts in maps. A test
// fills it through add_template, add_user and the public artifacts map, and the code under test
// then looks records up by key. Listing and scanning yield nothing whatever was added, and
// locking, saving, creating, renaming and deleting fail with a fixed error.
class MemoryStore final : public ProjectProvider {
  public:
    void add_template(const std::string& name, const std::string& document) {
        // The parser takes one ".md" off the file name, so adding it here makes the template's own
        // name equal to the key: "bug" is parsed as "bug.md" and named "bug" again.
        auto parsed = template_::parse_template_from_content(name + ".md", document);
        // A failed ASSERT records the failure and returns from this function only, so a bad
        // document adds nothing and the calling test runs on. The macro also requires the function
        // to return void.
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        // Adding a name again replaces the template in place, so a pointer obtained earlier from
        // get_template then shows the new one.
        m_templates.insert_or_assign(name, std::move(parsed).value());
    }
    void add_user(const std::string& document) {
        auto parsed = user::parse_user_from_content("user.md", document);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        // Copied out before the next line moves the whole user, its id included. The key comes
        // from the front matter, since the file name is the same for each user.
        std::string unique_id = parsed->metadata.unique_id;
        m_users.insert_or_assign(unique_id, std::move(parsed).value());
    }
    // Artifacts that load_artifact finds, by id.
    std::map<std::string, Artifact, std::less<>> artifacts;
    std::string alias = "TST";

    const config::Project& get_project() const override { return m_project; }
    // The pointer refers into the map. It stays valid as long as the store does, because map nodes
    // do not move and nothing here erases them.
    const Template* get_template(std::string_view name) const override {
        auto it = m_templates.find(name);
        return it == m_templates.end() ? nullptr : &it->second;
    }
    const User* get_user(std::string_view unique_id) const override {
        auto it = m_users.find(unique_id);
        return it == m_users.end() ? nullptr : &it->second;
    }
    // Empty even after add_user; users are found only through get_user.
    std::vector<const User*> list_users() const override { return {}; }
    std::vector<const Template*> list_templates() const override { return {}; }
    std::optional<Artifact> load_artifact(std::string_view id) const override {
        auto it = artifacts.find(id);
        if (it == artifacts.end()) return std::nullopt;
        // Returns a copy, so changes the caller makes do not reach the artifacts map.
        return it->second;
    }
    // The callback is not called, even when artifacts has entries; load_artifact is the way to
    // reach them.
    void scan_artifacts(const ArtifactQuery&,
                        const std::function<void(Artifact&&)>&) const override {}
    // Code that needs a lock before it writes gets this error first and has no RecordLock to pass
    // to the save methods.
    LockResult lock_artifact(std::string_view) const override { return no_lock(); }
    LockResult lock_record(RecordKind, std::string_view) const override { return no_lock(); }
    StoreResult save_artifact_raw(const RecordLock&, std::string_view) const override {
        return unused();
    }
    StoreResult save_template_raw(const RecordLock&, std::string_view) const override {
        return unused();
    }
    StoreResult delete_template(const RecordLock&) const override { return unused(); }
    StoreResult delete_artifact(const RecordLock&) const override { return unused(); }
    StoreResult create_artifact_raw(std::string_view, std::string_view,
                                    std::string_view) const override {
        return unused();
    }
    std::optional<Action> get_action(std::string_view) const override { return std::nullopt; }
    std::vector<Action> list_actions() const override { return {}; }
    StoreResult save_action_raw(const RecordLock&, std::string_view) const override {
        return unused();
    }
    StoreResult delete_action(const RecordLock&) const override { return unused(); }
    StoreResult rename_action(const RecordLock&, std::string_view) const override {
        return unused();
    }
    std::optional<Pipeline> get_pipeline(std::string_view) const override { return std::nullopt; }
    std::vector<Pipeline> list_pipelines() const override { return {}; }
    StoreResult save_pipeline_raw(const RecordLock&, std::string_view) const override {
        return unused();
    }
    StoreResult delete_pipeline(const RecordLock&) const override { return unused(); }
    StoreResult rename_pipeline(const RecordLock&, std::string_view) const override {
        return unused();
    }
    // Builds its own error because CreateResult carries a CreateError with a kind, where unused()
    // gives plain text.
    CreateResult create_record_raw(RecordKind, std::string_view, std::string_view) const override {
        return err(CreateError{CreateError::Kind::Failed, "not used in these tests"});
    }
    std::string get_project_alias() const override { return alias; }

  private:
    static StoreResult unused() { return err(std::string("not used in these tests")); }
    static LockResult no_lock() {
        return err(LockError{LockError::Kind::Failed, "not used in these tests"});
    }

    config::Project m_project;
    // std::less<> allows the getters to search by string_view without building a std::string.
    std::map<std::string, Template, std::less<>> m_templates;
    std::map<std::string, User, std::less<>> m_users;
};

}  // namespace tarvic::testing
