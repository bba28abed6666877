// A reader of the single-file commit-graph ("objects/info/commit-graph", version 1, SHA-1): the
// header, the chunk table, and the OID fanout, OID lookup, commit data and extra edge chunks. Every
// offset and position is checked against the file's size before it is read; anything unexpected
// makes the file unusable rather than trusted.
#include "git/objects/commit_graph.h"

#include <git2.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "git/objects/mapped_file.h"
#include "git/objects/sorted_ids.h"
#include "git/repo.h"

namespace tarvic::git::commit_graph {
namespace {

// Counts a history by following parent links as row numbers in the mapped file. count_reachable
// maps the file, Graph::parse checks its layout once and keeps pointers into it, and Walk then
// goes from commit to parents, falling back to libgit2 for ids the graph lacks until they lead
// back into it. The mapping must therefore outlive both Graph and Walk. A failure at any step
// gives no count rather than a partial one.
constexpr std::uint32_t OIDF = 0x4f494446;        // "OIDF"
constexpr std::uint32_t OIDL = 0x4f49444c;        // "OIDL"
constexpr std::uint32_t CDAT = 0x43444154;        // "CDAT"
constexpr std::uint32_t EDGE = 0x45444745;        // "EDGE"
constexpr std::size_t ROW = OBJECT_ID_SIZE + 16;  // tree, two parents, generation and time
constexpr std::uint32_t NO_PARENT = 0x70000000;
// Has two meanings: in a row's second parent it says that the rest is an index into the edge
// chunk, and in an edge entry it marks the last parent of the list.
constexpr std::uint32_t HIGH_BIT = 0x80000000;

class Graph {
  public:
    // False when the file is not a version-1 SHA-1 graph without base graphs whose chunks are
    // all in bounds.
    bool parse(const std::uint8_t* data, std::size_t size) {
        // The size test comes first so that the bytes after it can be read.
        if (size < 8 || std::memcmp(data, "CGPH", 4) != 0 || data[4] != 1 || data[5] != 1 ||
            data[7] != 0) {
            return false;
        }
        const std::size_t chunks = data[6];
        // The table has one entry more than there are chunks, its offset closing the last chunk.
        // Each entry is a 4-byte name and an 8-byte offset, so 4 chunks need 8 + 5 * 12 = 68
        // bytes.
        if (size < 8 + (chunks + 1) * 12) return false;
        const std::uint8_t* fanout = nullptr;
        for (std::size_t i = 0; i < chunks; ++i) {
            const std::uint8_t* entry = data + 8 + i * 12;
            const std::uint64_t begin = big_endian64(entry + 4);
            // A chunk ends where the next entry's chunk begins: 12 bytes to that entry and 4 past
            // its name.
            const std::uint64_t end = big_endian64(entry + 16);
            if (begin > end || end > size) return false;
            const std::uint8_t* chunk = data + begin;
            const std::size_t length = static_cast<std::size_t>(end - begin);
            switch (big_endian32(entry)) {
                case OIDF:
                    if (length != 256 * 4) return false;
                    fanout = chunk;
                    break;
                case OIDL:
                    m_oids = chunk, m_oids_length = length;
                    break;
                case CDAT:
                    m_rows = chunk, m_rows_length = length;
                    break;
                case EDGE:
                    m_edges = chunk;
                    m_edge_count = length / 4;
                    break;
                // An unknown chunk is skipped, though its bounds were checked like the others.
                default:
                    break;
            }
        }
        // The edge chunk may be absent: m_edge_count then stays 0, and parents fails for a commit
        // that refers to it.
        if (fanout == nullptr || m_oids == nullptr || m_rows == nullptr) return false;
        std::uint32_t previous = 0;
        for (std::size_t i = 0; i < 256; ++i) {
            m_fanout[i] = big_endian32(fanout + 4 * i);
            // Entry i counts the ids whose first byte is at most i, so the counts may not fall;
            // this keeps the ranges position searches in order and within m_count.
            if (m_fanout[i] < previous) return false;
            previous = m_fanout[i];
        }
        m_count = m_fanout[255];
        // With these lengths exact, a position below m_count can be read in both tables without a
        // further check: 3 commits need 60 bytes of ids and 108 of rows. The product is taken in
        // size_t so that it is not cut to 32 bits.
        return m_oids_length == std::size_t{m_count} * OBJECT_ID_SIZE &&
               m_rows_length == std::size_t{m_count} * ROW;
    }

    std::uint32_t count() const { return m_count; }

    std::optional<std::uint32_t> position(const std::uint8_t* oid) const {
        // The ids starting with byte b lie from m_fanout[b - 1] up to m_fanout[b]; byte 0 has no
        // entry before it and starts at 0.
        return sorted_ids::find_between(m_oids, oid[0] == 0 ? 0 : m_fanout[oid[0] - 1],
                                        m_fanout[oid[0]], oid);
    }

    // Appends the positions of the commit's parents; false when the file names a position or an
    // edge it does not hold.
    bool parents(std::uint32_t position, std::vector<std::uint32_t>& out) const {
        const std::uint8_t* row = m_rows + std::size_t{position} * ROW + OBJECT_ID_SIZE;
        const std::uint32_t first = big_endian32(row);
        const std::uint32_t second = big_endian32(row + 4);
        if (first != NO_PARENT) {
            if (first >= m_count) return false;
            out.push_back(first);
        }
        if (second == NO_PARENT) return true;
        if ((second & HIGH_BIT) == 0) {
            if (second >= m_count) return false;
            out.push_back(second);
            return true;
        }
        // For a commit with parents p, q and r, the row holds p and HIGH_BIT | k, edge k holds q
        // and edge k + 1 holds HIGH_BIT | r. A second parent of 0x80000002 thus starts at edge 2.
        for (std::size_t edge = second & ~HIGH_BIT; edge < m_edge_count; ++edge) {
            const std::uint32_t value = big_endian32(m_edges + 4 * edge);
            if ((value & ~HIGH_BIT) >= m_count) return false;
            out.push_back(value & ~HIGH_BIT);
            if ((value & HIGH_BIT) != 0) return true;
        }
        // The edges ran out before one marked as last.
        return false;
    }

  private:
    std::uint32_t m_fanout[256] = {};
    std::uint32_t m_count = 0;
    // These pointers borrow from the bytes given to parse.
    const std::uint8_t* m_oids = nullptr;
    std::size_t m_oids_length = 0;
    const std::uint8_t* m_rows = nullptr;
    std::size_t m_rows_length = 0;
    const std::uint8_t* m_edges = nullptr;
    std::size_t m_edge_count = 0;
};

// The walk over both kinds of commits: graph positions, and ids the graph does not hold.
class Walk {
  public:
    Walk(const Repository& repository, const Graph& graph)
        : m_repository(repository), m_graph(graph), m_seen(graph.count(), false) {}

    std::optional<std::size_t> count_from(const ObjectId& start) {
        visit(start.bytes.data());
        std::vector<std::uint32_t> parents;
        while (!m_positions.empty() || !m_outside.empty()) {
            // Parents of a graph commit are themselves positions, so this stack drains without
            // touching libgit2; only commits outside the graph can add to either stack.
            if (!m_positions.empty()) {
                const std::uint32_t position = m_positions.back();
                m_positions.pop_back();
                parents.clear();
                if (!m_graph.parents(position, parents)) return std::nullopt;
                for (std::uint32_t parent : parents) mark(parent);
            } else {
                const std::string id = std::move(m_outside.back());
                m_outside.pop_back();
                if (!visit_parents_outside(id)) return std::nullopt;
            }
            // Commits are marked when pushed, not when popped, so each is pushed and counted once:
            // a merge of two branches from one base counts 4, although the base is reached twice.
            ++m_count;
        }
        return m_count;
    }

  private:
    void mark(std::uint32_t position) {
        if (m_seen[position]) return;
        m_seen[position] = true;
        m_positions.push_back(position);
    }

    void visit(const std::uint8_t* oid) {
        if (const auto position = m_graph.position(oid)) return mark(*position);
        std::string id(reinterpret_cast<const char*>(oid), OBJECT_ID_SIZE);
        if (m_seen_outside.insert(id).second) m_outside.push_back(std::move(id));
    }

    // A commit the graph does not hold, read through libgit2.
    bool visit_parents_outside(const std::string& id) {
        git_oid oid;
        std::memcpy(oid.id, id.data(), OBJECT_ID_SIZE);
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, m_repository.get(), &oid) < 0) return false;
        const CommitPtr commit(raw);
        const unsigned parents = git_commit_parentcount(commit.get());
        for (unsigned i = 0; i < parents; ++i) {
            const git_oid* parent = git_commit_parent_id(commit.get(), i);
            if (parent == nullptr) return false;
            // The parent may be in the graph, which brings the walk back to positions.
            visit(parent->id);
        }
        return true;
    }

    const Repository& m_repository;
    const Graph& m_graph;
    std::vector<bool> m_seen;
    std::vector<std::uint32_t> m_positions;
    std::unordered_set<std::string> m_seen_outside;
    std::vector<std::string> m_outside;
    std::size_t m_count = 0;
};

}  // namespace

std::optional<std::size_t> count_reachable(const Repository& repository, const ObjectId& start) {
    // The common directory is the one linked worktrees share, and the shallow file lies there.
    const std::filesystem::path common = git_repository_commondir(repository.get());
    std::error_code error;
    if (std::filesystem::exists(common / "shallow", error)) return std::nullopt;
    const auto file = MappedFile::open(objects_folder(repository.get()) / "info" / "commit-graph");
    Graph graph;
    if (!file || !graph.parse(file->data(), file->size())) return std::nullopt;
    return Walk(repository, graph).count_from(start);
}

}  // namespace tarvic::git::commit_graph
