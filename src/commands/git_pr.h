// `artifact pr create` (and the agents' artifact_pr_create tool): the title and body of an
// artifact's pull request, and its creation after the checks, with the refusals an agent reads
// as JSON objects that name the next step.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "commands/error.h"
#include "commands/output.h"
#include "git/fetch/credential_lookup.h"

namespace tarvic {
class ProjectProvider;
struct Artifact;
}  // namespace tarvic

namespace tarvic::commands::git {

using CredentialSource = ::tarvic::git::credential_lookup::DaemonCredentialSource;

// "{type}: {title}" when the artifact has a non-empty type, else its title.
std::string pr_title_for_artifact(const Artifact& artifact);
// "Artifact-Id: {id}".
std::string pr_body_for_artifact(const std::string& artifact_id);
// The body with the artifact's trailer appended.
std::string append_to_body(const std::string& body, const std::string& artifact_id);

// A given non-empty title unchanged, else the artifact's; a given non-empty body with the trailer
// appended, else the trailer alone. An id the store does not know is ArtifactNotFound.
Result<std::pair<std::string, std::string>, CliError> form_pr_title_and_body(
    const std::string& artifact_id, const std::optional<std::string>& title,
    const std::optional<std::string>& body, const ProjectProvider& store);

// Opens the pull request from "artifact/{id}" into `base` ("main" when none): the daemon's token
// first, then the checks and the creation. Success: "Created pull request: {url}", or the JSON
// object with artifact_id, base, head, owner, repo, status and url. Refusals and GitHub's failure
// are CliError::Json objects (needs_push, behind_parent, failed) or fixed Parse texts.
HandlerResult handle_pr_create(const std::optional<std::string>& base,
                               const std::string& artifact_id, const std::string& title,
                               const std::string& body, const std::filesystem::path& code_root,
                               OutputFormat format, const CredentialSource& daemon);

// What `artifact pr create` and the agents' tool share once the id is known: the title and body
// from form_pr_title_and_body, then handle_pr_create.
HandlerResult handle_artifact_pr_create(const std::string& artifact_id,
                                        const std::optional<std::string>& title,
                                        const std::optional<std::string>& body,
                                        const std::optional<std::string>& base,
                                        const ProjectProvider& store,
                                        const std::filesystem::path& code_root, OutputFormat format,
                                        const CredentialSource& daemon);

}  // namespace tarvic::commands::git
