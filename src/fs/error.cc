// FsError messages and the conversion from the domain model's errors.
#include "fs/error.h"

namespace tarvic::fs {

FsError FsError::from(const ProjectError& error) {
    // The first two kinds hand over only the detail, because message() adds the wording of the new
    // kind itself. The default hands over the finished message, so its own prefix stays inside the
    // new one.
    switch (error.kind()) {
        case ProjectError::Kind::Io:
            return io(error.detail());
        case ProjectError::Kind::NotFound:
            return artifact_not_found(error.detail());
        default:
            return parse(error.message());
    }
}

std::string FsError::message() const {
    switch (m_kind) {
        case Kind::ProjectNotFound:
            return "No Tarvic project found. Could not locate a project in the database or on "
                   "disk.";
        case Kind::ArtifactNotFound:
            return "Artifact '" + m_detail + "' not found. Check the ID and try again.";
        case Kind::Io:
            return "I/O error: " + m_detail;
        case Kind::Parse:
            return "Parse error: " + m_detail;
        case Kind::InvalidGlob:
            return "Invalid glob pattern: " + m_detail;
        case Kind::Database:
            return "Database error: " + m_detail;
        case Kind::Config:
            return "Config error: " + m_detail;
    }
    // Every enumerator returns above, so this is reached only by a value outside the enumeration;
    // it also gives the function a return on every path.
    return m_detail;
}

}  // namespace tarvic::fs
