// ProjectConfig: the settings of a project's "project.yaml", with the focus-bar filter and helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/record.h"
#include "base/result.h"
#include "core/types/field_filter.h"

namespace tarvic::config {

// The variants of FocusBarCondition, named FocusBarCondition::HasBranch and so on.
namespace focus_bar {

struct HasBranch {
    friend bool operator==(const HasBranch&, const HasBranch&) = default;
};
// Also read from the tag "isCheckedOut".
struct IsActive {
    friend bool operator==(const IsActive&, const IsActive&) = default;
};
struct HasActiveSession {
    friend bool operator==(const HasActiveSession&, const HasActiveSession&) = default;
};
struct FieldFilter {
    std::string field;
    ::tarvic::FieldFilter filter;
    friend bool operator==(const FieldFilter&, const FieldFilter&) = default;
};
struct TemplateFilter {
    std::string template_;
    friend bool operator==(const TemplateFilter&, const TemplateFilter&) = default;
};

}  // namespace focus_bar

// One condition of the focus bar, tagged by `type`. Nothing here evaluates it.
struct FocusBarCondition {
    using HasBranch = focus_bar::HasBranch;
    using IsActive = focus_bar::IsActive;
    using HasActiveSession = focus_bar::HasActiveSession;
    using FieldFilter = focus_bar::FieldFilter;
    using TemplateFilter = focus_bar::TemplateFilter;

    std::variant<HasBranch, IsActive, HasActiveSession, FieldFilter, TemplateFilter> variant;
    friend bool operator==(const FocusBarCondition&, const FocusBarCondition&) = default;
};

struct FocusBarFilter {
    std::vector<FocusBarCondition> conditions;
    friend bool operator==(const FocusBarFilter&, const FocusBarFilter&) = default;
};

struct ImageLimits {
    std::optional<std::uint64_t> max_bytes;
    std::optional<std::uint32_t> max_width;
    std::optional<std::uint32_t> max_height;
    friend bool operator==(const ImageLimits&, const ImageLimits&) = default;
};

struct ImageResolverConfig {
    // "vite" when the key is absent.
    std::string type;
    std::optional<std::string> public_dir;
    std::optional<std::string> absolute;
    std::optional<std::string> relative;
    friend bool operator==(const ImageResolverConfig&, const ImageResolverConfig&) = default;
};

struct OverlayConfig {
    std::optional<std::vector<std::string>> doc_roots;
    std::optional<ImageResolverConfig> image_resolver;
    std::optional<ImageLimits> image_limits;
    friend bool operator==(const OverlayConfig&, const OverlayConfig&) = default;
};

struct RepositoryConfig {
    std::optional<std::string> id;
    std::string remote;
    std::optional<std::string> base_branch;
    std::optional<std::string> name;
    friend bool operator==(const RepositoryConfig&, const RepositoryConfig&) = default;
};

struct ProjectConfig {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> alias;
    std::optional<std::string> color;
    std::optional<FocusBarFilter> focus_bar_filter;
    std::optional<std::string> worktree_path;
    std::optional<std::string> base_branch;
    std::optional<OverlayConfig> overlay;
    std::vector<RepositoryConfig> repositories;

    // The upper-case form of the first three alphabetic characters of `name` ("my-project" gives
    // "MYP", "ßab" gives "SSAB"); empty when there are none.
    static std::string default_alias_from_name(std::string_view name);

    friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

// Reads the text of "project.yaml": exactly one document, a mapping or no content at all. Text
// keys take the text of any scalar as written; a plain null leaves an optional key unset.
rec::R<ProjectConfig> parse_project_config(std::string_view text);

// Reads a `focusBarFilter` value (a mapping) out of "project.yaml".
rec::R<FocusBarFilter> read_focus_bar_filter(const Value& value);

// A git remote as the git integration finds it.
struct GitRemoteConfig {
    std::string name;
    std::string url;
    friend bool operator==(const GitRemoteConfig&, const GitRemoteConfig&) = default;
};

enum class RemoteType { Ssh, Https, Local };

// "vite".
std::string default_resolver_type();

// The kind of a remote by its prefix, or "Unrecognized remote URL scheme: {url}".
Result<RemoteType, std::string> detect_remote_type_from_url(std::string_view url);

}  // namespace tarvic::config
