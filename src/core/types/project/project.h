// Project and LinkedRepository: the project record a project store hands out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/types/project/config.h"

namespace tarvic::config {

// A repository entry with where it lies on this machine.
struct LinkedRepository {
    RepositoryConfig repository;
    std::optional<std::string> local_path;
    // Kept with the entry; nothing here reads it, and every entry built here has it false.
    bool marker = false;
    friend bool operator==(const LinkedRepository&, const LinkedRepository&) = default;
};

struct Project {
    // The parsed "project.yaml"; none when it is missing, unreadable or not valid settings.
    std::optional<ProjectConfig> config;
    // From "project.yaml"; empty when there is none.
    std::string id;
    // The project directory (the one holding "project.yaml") as text.
    std::string path;
    std::string name;
    std::vector<LinkedRepository> repositories;
    // The repository of the project's code root.
    std::optional<LinkedRepository> primary_repository;
    bool is_git_repo = false;
    friend bool operator==(const Project&, const Project&) = default;
};

}  // namespace tarvic::config
