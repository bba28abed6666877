// A level's key is the distance between the held levels next below and next above it (the
// bottom counting as held one below level 0, the top one above the highest held), with ties going
// to the higher level, and its complement stored so that the ordered set puts it first.
#include "git/fetch/held_levels.h"

#include <cstdint>
#include <iterator>

namespace tarvic::git {

void HeldLevels::add(std::size_t level) {
    const auto at = m_levels.insert(level).first;
    order(level);
    order_neighbours(at);
}

void HeldLevels::remove(std::size_t level) {
    const auto at = m_levels.find(level);
    if (at == m_levels.end()) return;
    m_order.erase(m_keys[level]);
    m_keys[level] = {};
    const auto next = m_levels.erase(at);
    if (next != m_levels.end()) order(*next);
    if (next != m_levels.begin()) order(*std::prev(next));
}

std::optional<std::size_t> HeldLevels::at_or_below(std::size_t level) const {
    auto above = m_levels.upper_bound(level);
    if (above == m_levels.begin()) return std::nullopt;
    return *std::prev(above);
}

std::optional<std::size_t> HeldLevels::first_to_let_go() const {
    if (m_levels.size() < 2) return std::nullopt;
    const std::size_t highest = *m_levels.rbegin();
    for (const auto& [distance, level] : m_order) {
        if (SIZE_MAX - level != highest) return SIZE_MAX - level;
    }
    return std::nullopt;
}

void HeldLevels::order(std::size_t level) {
    const auto at = m_levels.find(level);
    // Levels counted from 1, so that the bottom is 0.
    const std::size_t below = at == m_levels.begin() ? 0 : *std::prev(at) + 1;
    const auto next = std::next(at);
    const std::size_t above = next == m_levels.end() ? level + 2 : *next + 1;
    if (m_keys.size() <= level) m_keys.resize(level + 1);
    if (m_keys[level].first != 0) m_order.erase(m_keys[level]);
    m_keys[level] = {above - below, SIZE_MAX - level};
    m_order.insert(m_keys[level]);
}

void HeldLevels::order_neighbours(std::set<std::size_t>::const_iterator at) {
    if (at != m_levels.begin()) order(*std::prev(at));
    if (const auto next = std::next(at); next != m_levels.end()) order(*next);
}

}  // namespace tarvic::git
