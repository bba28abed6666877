// The project store interface's own operations: searching and drawing a free artifact id.
#include "core/provider.h"

#include "core/id_generator.h"

namespace tarvic {

// Builds searching and id drawing on the virtual operations a concrete store supplies. A search
// collects every match before it sorts and pages, so offset and limit do not reduce what is
// scanned.
std::vector<Artifact> ProjectProvider::search_artifacts(const ArtifactQuery& query) const {
    std::vector<Artifact> hits;
    scan_artifacts(query, [&](Artifact&& artifact) { hits.push_back(std::move(artifact)); });
    return query::sort_and_page(std::move(hits), query, &Artifact::title);
}

void ProjectProvider::scan_prepared_artifacts(const ArtifactQuery& query,
                                              const std::function<void(Artifact&)>& prepare,
                                              const std::function<void(Artifact&&)>& visit) const {
    scan_artifacts(query, [&](Artifact&& artifact) {
        // Must come before the move, as `visit` may take the artifact's contents away.
        prepare(artifact);
        visit(std::move(artifact));
    });
}

bool ProjectProvider::record_file_exists(RecordKind, std::string_view) const { return false; }

std::string ProjectProvider::generate_artifact_id() const {
    return draw_free_artifact_id(*this, system_random());
}

std::string draw_free_artifact_id(const ProjectProvider& store, RandomSource& random) {
    const std::string alias = store.get_project_alias();
    for (;;) {
        // Nothing reserves the returned id: it was free when looked up, and a later create can
        // still find it taken.
        std::string candidate = id_generator::generate_artifact_id(alias, random);
        if (!store.load_artifact(candidate)) return candidate;
    }
}

}  // namespace tarvic
