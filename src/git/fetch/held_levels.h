// The levels of a stack of bases whose bytes are held, and which of them to let go first when they
// are too many: the one whose making again would cost the fewest deltas, that is, the one with the
// fewest levels between the held ones next below and next above it. Those held then stay spread
// along the chain, and a base let go is made again from a held one not far below it. (Let go from
// the bottom up, each base of a long chain with branches is made again from the bottom, and the
// climbs' time grows with the square of the chain's length.)
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tarvic::git {

class HeldLevels {
  public:
    void add(std::size_t level);
    void remove(std::size_t level);

    // The highest held level at or below `level`.
    std::optional<std::size_t> at_or_below(std::size_t level) const;

    // The level to let go first: never the highest held (the base in use); none where no other
    // is held.
    std::optional<std::size_t> first_to_let_go() const;

  private:
    // The held level's place in `m_order` set again from the held levels next to it.
    void order(std::size_t level);
    void order_neighbours(std::set<std::size_t>::const_iterator at);

    std::set<std::size_t> m_levels;
    // The held levels in the order they are let go in, and each one's key there ({0, 0} where
    // not held).
    std::set<std::pair<std::size_t, std::size_t>> m_order;
    std::vector<std::pair<std::size_t, std::size_t>> m_keys;
};

}  // namespace tarvic::git
