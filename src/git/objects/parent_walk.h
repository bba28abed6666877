// The walk down commits' parents that two sides share, newest first: each side reached hands
// itself on to the parents of the commits it reached. What a commit hands on, which parents gain
// something, when the walk stops and how a commit is read are the caller's: a class derived as
// `class Mine : public ParentWalk<Mine>`, whose members the walk calls directly, so that a step
// costs no more than a walk written for one caller.
//
// The caller provides:
//   Result<std::optional<std::int64_t>, GitError> read(const ObjectId& id)
//       reads the commit, hands each parent to `parent()` and gives its date; none when it cannot
//       be read, which ends its path (it waits first, as if dated last);
//   bool going()                                  whether the walk goes on;
//   std::uint8_t hand_on(const Node& node)        the sides a commit taken from the queue hands
//                                                 on to its parents, 0 for none;
//   bool news(const Node& parent, std::uint8_t sides)  whether they are news to a parent;
//   void give(std::uint32_t parent, std::uint8_t sides)  marks the parent and, as it sees fit,
//                                                 makes it wait through `wait()`.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {

template <class Caller>
class ParentWalk {
  public:
    struct Node {
        ObjectId id;
        std::int64_t time = 0;
        // Where its parents are in the walk's table of parents, and how many.
        std::uint32_t first_parent = 0;
        std::uint32_t parent_count = 0;
        // How many times it waits in the queue.
        std::uint32_t queued = 0;
        // The sides that reached it, and those it has handed on to its parents.
        std::uint8_t sides = 0;
        std::uint8_t handed = 0;
        bool loaded = false;
        // Whether it could be read as a commit.
        bool read = true;
    };

    // Newest first; among equal dates, the lowest rank.
    struct Entry {
        std::int64_t time;
        std::uint64_t rank;
        std::uint32_t node;
        bool operator<(const Entry& other) const {
            return time != other.time ? time < other.time : rank > other.rank;
        }
    };

    // The node of the commit `id`, made (unread) where it is new.
    std::uint32_t node(const ObjectId& id) {
        const auto [found, added] =
            m_index.try_emplace(id, static_cast<std::uint32_t>(m_nodes.size()));
        if (added) {
            m_nodes.emplace_back();
            m_nodes.back().id = id;
        }
        return found->second;
    }

    std::optional<std::uint32_t> find(const ObjectId& id) const {
        const auto found = m_index.find(id);
        if (found == m_index.end()) return std::nullopt;
        return found->second;
    }

    std::span<const std::uint32_t> parents(std::uint32_t index) const {
        const Node& node = m_nodes[index];
        return std::span<const std::uint32_t>(m_parents).subspan(node.first_parent,
                                                                 node.parent_count);
    }

    // Takes the newest waiting commit and hands its sides on, while the caller wants it to go on.
    Result<void, GitError> run() {
        while (!m_queue.empty() && caller().going()) TRY(step(pop()));
        return Ok{};
    }

  protected:
    // Reads the commit of the node through the caller, once.
    Result<void, GitError> load(std::uint32_t index) {
        if (m_nodes[index].loaded) return Ok{};
        // Reading adds nodes, which may move this one.
        const ObjectId id = m_nodes[index].id;
        const std::size_t first = m_parents.size();
        const std::optional<std::int64_t> time = TRY(caller().read(id));
        loaded(index, first, time);
        return Ok{};
    }

    // Gives the node a commit the caller has read already, unless it was read before.
    void load(std::uint32_t index, std::int64_t time, std::span<const ObjectId> parent_ids) {
        if (m_nodes[index].loaded) return;
        const std::size_t first = m_parents.size();
        for (const ObjectId& id : parent_ids) parent(id);
        loaded(index, first, time);
    }

    // A parent of the commit being read.
    void parent(const ObjectId& id) { m_parents.push_back(node(id)); }

    // Makes the node wait; on the same date, one waiting `first` goes before the others, and
    // otherwise the first to wait goes first, as git's walk orders them.
    void wait(std::uint32_t index, bool first) {
        ++m_nodes[index].queued;
        constexpr std::uint64_t LATER = std::uint64_t{1} << 63;
        m_queue.push(Entry{m_nodes[index].time, (first ? 0 : LATER) | m_order++, index});
    }

    std::vector<Node> m_nodes;

  private:
    Caller& caller() { return static_cast<Caller&>(*this); }

    void loaded(std::uint32_t index, std::size_t first, std::optional<std::int64_t> time) {
        Node& node = m_nodes[index];
        node.loaded = true;
        if (!time) {
            m_parents.resize(first);
            node.time = std::numeric_limits<std::int64_t>::max();
            node.read = false;
            return;
        }
        node.time = *time;
        node.first_parent = static_cast<std::uint32_t>(first);
        node.parent_count = static_cast<std::uint32_t>(m_parents.size() - first);
    }

    std::uint32_t pop() {
        const std::uint32_t index = m_queue.top().node;
        m_queue.pop();
        --m_nodes[index].queued;
        return index;
    }

    Result<void, GitError> step(std::uint32_t index) {
        const std::uint8_t sides = caller().hand_on(m_nodes[index]);
        if (sides == 0) return Ok{};
        m_nodes[index].handed |= sides;
        const std::size_t end = m_nodes[index].first_parent + m_nodes[index].parent_count;
        // Loading a parent adds to the table, so it is read by position.
        for (std::size_t i = m_nodes[index].first_parent; i < end; ++i) {
            const std::uint32_t parent = m_parents[i];
            if (!caller().news(m_nodes[parent], sides)) continue;
            TRY(load(parent));
            caller().give(parent, sides);
        }
        return Ok{};
    }

    std::unordered_map<ObjectId, std::uint32_t, ObjectIdHash> m_index;
    std::vector<std::uint32_t> m_parents;
    std::priority_queue<Entry> m_queue;
    std::uint64_t m_order = 0;
};

}  // namespace tarvic::git
