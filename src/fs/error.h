// FsError: the errors of the file-system layer, one message form per kind.
#pragma once

#include <string>
#include <utility>

#include "core/error.h"

namespace tarvic::fs {

class FsError {
  public:
    enum class Kind { ProjectNotFound, ArtifactNotFound, Io, Parse, InvalidGlob, Database, Config };

    static FsError project_not_found() { return {Kind::ProjectNotFound, {}}; }
    static FsError artifact_not_found(std::string id) {
        return {Kind::ArtifactNotFound, std::move(id)};
    }
    static FsError io(std::string system_message) { return {Kind::Io, std::move(system_message)}; }
    static FsError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
    static FsError invalid_glob(std::string text) { return {Kind::InvalidGlob, std::move(text)}; }
    static FsError database(std::string text) { return {Kind::Database, std::move(text)}; }
    static FsError config(std::string text) { return {Kind::Config, std::move(text)}; }

    // I/O stays I/O, not found becomes ArtifactNotFound with the same text, and every other kind
    // becomes Parse carrying the whole ProjectError message ("Parse error: Parse error: …").
    static FsError from(const ProjectError& error);

    Kind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    std::string message() const;

    friend bool operator==(const FsError&, const FsError&) = default;

  private:
    FsError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    std::string m_detail;
};

}  // namespace tarvic::fs
