// Tests of the insertion-ordered map, small and past the size from which it keeps an index.
#include "base/ordered_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarvic {
namespace {

std::vector<std::string> keys_of(const OrderedMap<std::string, int>& map) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : map) keys.push_back(key);
    return keys;
}

// The same operations on maps of a few keys and of many: order, replacement, lookups by text
// view and removal agree.
TEST(OrderedMap, SmallAndLargeMapsBehaveAlike) {
    for (int size : {3, 32, 33, 1000}) {
        OrderedMap<std::string, int> map;
        for (int i = size - 1; i >= 0; --i) map.insert("k" + std::to_string(i), i);
        map.insert("k0", -1);  // replaced in place
        map["k1"] = -2;
        ASSERT_EQ(map.size(), static_cast<std::size_t>(size)) << size;
        EXPECT_EQ(map.begin()->first, "k" + std::to_string(size - 1)) << size;
        EXPECT_EQ(keys_of(map).back(), "k0") << size;
        EXPECT_EQ(*map.get(std::string_view("k0")), -1) << size;
        EXPECT_EQ(*map.get("k1"), -2) << size;
        EXPECT_EQ(map.get("k" + std::to_string(size)), nullptr) << size;

        EXPECT_TRUE(map.erase("k1")) << size;
        EXPECT_FALSE(map.erase("k1")) << size;
        EXPECT_FALSE(map.contains("k1")) << size;
        // Positions after the removed key are still found.
        EXPECT_EQ(*map.get("k0"), -1) << size;
        map.insert("new", 7);
        EXPECT_EQ(keys_of(map).back(), "new") << size;
        EXPECT_EQ(map.find("new") - map.begin(), static_cast<std::ptrdiff_t>(size - 1)) << size;

        const OrderedMap<std::string, int> copy = map;
        EXPECT_EQ(copy, map) << size;
        EXPECT_EQ(*copy.get("new"), 7) << size;
        map.clear();
        EXPECT_EQ(map.get("new"), nullptr) << size;
        map.insert("again", 1);
        EXPECT_EQ(*map.get("again"), 1) << size;
    }
}

}  // namespace
}  // namespace tarvic
