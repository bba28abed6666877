// The parameters of one CSI sequence: up to 16 optional 16-bit values with their separators.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvic::term {

enum class ParamSeparator : std::uint8_t { Initial, Semicolon, Colon };

inline constexpr std::size_t MAX_CSI_PARAMS = 16;
inline constexpr std::size_t MAX_INTERMEDIATES = 2;

struct CsiParam {
    std::optional<std::uint16_t> value;
    ParamSeparator sep = ParamSeparator::Initial;
};

// A group is a parameter together with the colon sub-parameters that follow it (38:2:1:2:3).
using CsiGroup = std::span<const CsiParam>;

// The end of the group that starts at `entries[k]`: past the colon sub-parameters after it.
inline std::size_t group_end(std::span<const CsiParam> entries, std::size_t k) {
    std::size_t end = k + 1;
    while (end < entries.size() && entries[end].sep == ParamSeparator::Colon) ++end;
    return end;
}

// At most one group per parameter, so a fixed array holds every group without allocating.
struct CsiGroups {
    std::array<CsiGroup, MAX_CSI_PARAMS> items{};
    std::size_t count = 0;

    const CsiGroup* begin() const { return items.data(); }
    const CsiGroup* end() const { return items.data() + count; }
    std::size_t size() const { return count; }
    const CsiGroup& operator[](std::size_t i) const { return items[i]; }
};

class CsiParams {
  public:
    CsiParams() = default;
    explicit CsiParams(std::span<const CsiParam> entries) : m_entries(entries) {}

    std::span<const CsiParam> entries() const { return m_entries; }

    // The leading value of the i-th group; absent when there are fewer groups or the parameter
    // was empty.
    std::optional<std::uint16_t> get(std::size_t i) const {
        std::size_t group = 0;
        for (std::size_t k = 0; k < m_entries.size(); ++k) {
            if (k > 0 && m_entries[k].sep == ParamSeparator::Colon) continue;
            if (group == i) return m_entries[k].value;
            ++group;
        }
        return std::nullopt;
    }

    CsiGroups groups() const {
        CsiGroups out;
        for (std::size_t k = 0; k < m_entries.size();) {
            std::size_t end = group_end(m_entries, k);
            out.items[out.count++] = m_entries.subspan(k, end - k);
            k = end;
        }
        return out;
    }

  private:
    std::span<const CsiParam> m_entries;
};

// The bytes collected between the introducer and the final byte (private markers included).
struct Intermediates {
    std::array<std::uint8_t, MAX_INTERMEDIATES> bytes{};
    std::size_t count = 0;

    bool empty() const { return count == 0; }
    std::uint8_t first() const { return count > 0 ? bytes[0] : 0; }
    bool contains(std::uint8_t b) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (bytes[i] == b) return true;
        }
        return false;
    }
};

}  // namespace tarvic::term
