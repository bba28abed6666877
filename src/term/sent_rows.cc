// The kept `cells` JSON of rows sent: lookup by tag, and pruning to the rows on the screen.
#include "term/sent_rows.h"

#include <algorithm>

namespace tarvic::term::rows {

// Stores row texts under rising tags. add() appends with the next tag and keep() erases without
// reordering, so the entries stay sorted for the binary search here; tag 0 stands for no entry.
const std::string* SentRows::find(std::uint64_t tag) const {
    if (tag == 0) return nullptr;
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), tag,
                               [](const Entry& e, std::uint64_t t) { return e.tag < t; });
    return it != m_entries.end() && it->tag == tag ? &it->cells : nullptr;
}

std::uint64_t SentRows::add(std::string_view cells) {
    std::string text;
    if (!m_spare.empty()) {
        // Reuses the buffer of a dropped entry, which may spare an allocation.
        text = std::move(m_spare.back());
        m_spare.pop_back();
    }
    text.assign(cells);
    m_entries.push_back(Entry{++m_last_tag, std::move(text)});
    return m_last_tag;
}

void SentRows::keep(std::vector<std::uint64_t>& kept) {
    // Sorts the caller's vector in place, as binary_search needs.
    std::sort(kept.begin(), kept.end());
    auto is_dropped = [&](const Entry& e) {
        return !std::binary_search(kept.begin(), kept.end(), e.tag);
    };
    for (Entry& e : m_entries) {
        // Moves the texts out before the erase; is_dropped reads just the tag, so it still works
        // on the emptied entries.
        if (is_dropped(e)) m_spare.push_back(std::move(e.cells));
    }
    std::erase_if(m_entries, is_dropped);
}

}  // namespace tarvic::term::rows
