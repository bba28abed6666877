// The artifact search query and the matching of one artifact against it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/types/artifact.h"

namespace tarvic {

struct ArtifactQuery {
    // Only artifacts whose `type` is exactly this.
    std::optional<std::string> artifact_type;
    // Text looked for, case-insensitively, in the title, the body and the id.
    std::optional<std::string> query;
    // Custom fields that must hold exactly these texts.
    std::vector<std::pair<std::string, std::string>> field_values;
    // Paging, applied by the store after sorting.
    std::size_t offset = 0;
    std::optional<std::size_t> limit;
};

}  // namespace tarvic

namespace tarvic::query {

// Whether every condition the query sets holds for the artifact. The front matter itself is not
// searched, and a field that holds a number, boolean or list never equals a text.
bool matches_query(const Artifact& artifact, const ArtifactQuery& query);

// The range [first, last) of `count` sorted hits that the query's offset and limit keep.
std::pair<std::size_t, std::size_t> page_bounds(std::size_t count, const ArtifactQuery& query);

// The hits sorted by their titles (`title` is the member that holds one), comparing bytes, with
// the query's offset and limit applied. The sort is stable, so hits with equal titles keep their
// order. Hits of any kind (whole artifacts, or what a view keeps of each) are sorted through
// their positions and moved once, into the page.
template <class Hit>
std::vector<Hit> sort_and_page(std::vector<Hit> hits, const ArtifactQuery& query,
                               std::string Hit::*title) {
    std::vector<std::size_t> order(hits.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return hits[a].*title < hits[b].*title; });
    const auto [first, last] = page_bounds(hits.size(), query);
    std::vector<Hit> page;
    page.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) page.push_back(std::move(hits[order[i]]));
    return page;
}

}  // namespace tarvic::query
