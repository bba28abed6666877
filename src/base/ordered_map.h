// An insertion-ordered map: entries keep the order in which their keys were first inserted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvic {

namespace ordered_map_detail {

// Hashes a key, or anything that compares equal to one as a text, the same way, so that a text
// key is found by a string_view without making a string.
template <class K>
struct KeyHash {
    using is_transparent = void;
    template <class Q>
    std::size_t operator()(const Q& key) const {
        if constexpr (std::is_convertible_v<const Q&, std::string_view>) {
            return std::hash<std::string_view>{}(std::string_view(key));
        } else {
            return std::hash<K>{}(key);
        }
    }
};

}  // namespace ordered_map_detail

// Inserting an existing key replaces its value in place; inserting a new key appends it. Small
// maps (most front matter, record fields) are searched in order; once a map grows past a few
// dozen keys, an index from key to position keeps lookups and inserts constant in time, so that
// reading a document stays linear in its number of keys. Keys are not changed through iterators.
template <class K, class V>
class OrderedMap {
  public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (auto& item : items) insert(item.first, item.second);
    }

    template <class Q>
    iterator find(const Q& key) {
        return m_items.begin() + static_cast<std::ptrdiff_t>(position(key));
    }
    template <class Q>
    const_iterator find(const Q& key) const {
        return m_items.begin() + static_cast<std::ptrdiff_t>(position(key));
    }
    template <class Q>
    bool contains(const Q& key) const {
        return find(key) != end();
    }

    template <class Q>
    V* get(const Q& key) {
        auto it = find(key);
        return it == end() ? nullptr : &it->second;
    }
    template <class Q>
    const V* get(const Q& key) const {
        auto it = find(key);
        return it == end() ? nullptr : &it->second;
    }

    // Replaces the value of an existing key (keeping its position) or appends a new entry.
    V& insert(K key, V value) {
        auto it = find(key);
        if (it != end()) {
            it->second = std::move(value);
            return it->second;
        }
        return append(std::move(key), std::move(value));
    }

    // Removes the key, keeping the order of the others; returns whether it was present.
    template <class Q>
    bool erase(const Q& key) {
        auto it = find(key);
        if (it == end()) return false;
        m_items.erase(it);
        if (!m_index.empty()) rebuild_index();
        return true;
    }

    V& operator[](const K& key) {
        auto it = find(key);
        if (it != end()) return it->second;
        return append(K(key), V{});
    }

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void clear() {
        m_items.clear();
        m_index.clear();
    }
    void reserve(std::size_t n) { m_items.reserve(n); }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        return a.m_items == b.m_items;
    }

  private:
    // Up to this many entries a search in order is cheaper than keeping the index.
    static constexpr std::size_t INDEXED_FROM = 32;

    // The key's position, or size() when it is absent.
    template <class Q>
    std::size_t position(const Q& key) const {
        if (m_index.empty()) {
            auto it = std::find_if(m_items.begin(), m_items.end(),
                                   [&](const value_type& item) { return item.first == key; });
            return static_cast<std::size_t>(it - m_items.begin());
        }
        auto found = m_index.find(key);
        return found == m_index.end() ? m_items.size() : found->second;
    }

    V& append(K&& key, V&& value) {
        m_items.emplace_back(std::move(key), std::move(value));
        if (!m_index.empty()) {
            m_index.emplace(m_items.back().first, m_items.size() - 1);
        } else if (m_items.size() > INDEXED_FROM) {
            rebuild_index();
        }
        return m_items.back().second;
    }

    void rebuild_index() {
        m_index.clear();
        if (m_items.size() <= INDEXED_FROM) return;
        m_index.reserve(m_items.size());
        for (std::size_t i = 0; i < m_items.size(); ++i) m_index.emplace(m_items[i].first, i);
    }

    std::vector<value_type> m_items;
    // Key to position; empty while the map is small.
    std::unordered_map<K, std::size_t, ordered_map_detail::KeyHash<K>, std::equal_to<>> m_index;
};

}  // namespace tarvic
