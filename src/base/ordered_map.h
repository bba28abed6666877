// An insertion-ordered map: entries keep the order in which their keys were first inserted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tarvic {

// Linear lookup suits the small maps this holds (front matter, record fields). Inserting an existing
// key replaces its value in place; inserting a new key appends it.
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
        return std::find_if(m_items.begin(), m_items.end(),
                            [&](const value_type& item) { return item.first == key; });
    }
    template <class Q>
    const_iterator find(const Q& key) const {
        return std::find_if(m_items.begin(), m_items.end(),
                            [&](const value_type& item) { return item.first == key; });
    }
    template <class Q>
    bool contains(const Q& key) const { return find(key) != end(); }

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
        m_items.emplace_back(std::move(key), std::move(value));
        return m_items.back().second;
    }

    // Removes the key, keeping the order of the others; returns whether it was present.
    template <class Q>
    bool erase(const Q& key) {
        auto it = find(key);
        if (it == end()) return false;
        m_items.erase(it);
        return true;
    }

    V& operator[](const K& key) {
        auto it = find(key);
        if (it != end()) return it->second;
        m_items.emplace_back(key, V{});
        return m_items.back().second;
    }

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void clear() { m_items.clear(); }
    void reserve(std::size_t n) { m_items.reserve(n); }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.m_items == b.m_items; }

private:
    std::vector<value_type> m_items;
};

}  // namespace tarvic
