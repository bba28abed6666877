// The replay buffer: the last CAPACITY bytes in order whatever the sizes of the appends, and a
// view taken that later output leaves as it was.
#include "daemon/sessions/replay.h"

#include <gtest/gtest.h>

namespace tarvic::daemon::sessions {
namespace {

constexpr std::size_t CAPACITY = ReplayBuffer::CAPACITY;
constexpr std::size_t CHUNK = ReplayBuffer::CHUNK;

// Bytes that differ from their neighbours far apart, so that a byte out of place shows.
std::string stream_of(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) % 256);
    return out;
}

std::string last(const std::string& all, std::size_t size) {
    return all.substr(all.size() - std::min(all.size(), size));
}

TEST(ReplayBuffer, KeepsTheLastCapacityOfBytesWhateverTheAppendsSizes) {
    struct Case {
        std::size_t total;
        std::size_t append;
    } cases[] = {
        {0, 1},
        {1, 1},
        {CHUNK, 4096},
        {CHUNK + 1, 4096},
        {CAPACITY, 4096},
        {CAPACITY + 1, 4096},
        {CAPACITY + 1, 4095},
        {3 * CAPACITY + 17, 4096},
        {3 * CAPACITY + 17, 1000},
        // Appends larger than a chunk, than the capacity, and one far beyond it.
        {2 * CAPACITY, CHUNK + 3},
        {2 * CAPACITY + 5, CAPACITY + 1},
        {5 * CAPACITY, 5 * CAPACITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " bytes in appends of " << c.append);
        const std::string all = stream_of(c.total);
        ReplayBuffer buffer;
        for (std::size_t at = 0; at < c.total; at += c.append) {
            buffer.append(std::string_view(all).substr(at, c.append));
        }
        EXPECT_EQ(buffer.total(), c.total);
        const ReplayView view = buffer.view();
        EXPECT_EQ(view.size(), std::min(c.total, CAPACITY));
        EXPECT_TRUE(view.text() == last(all, CAPACITY));
        EXPECT_TRUE(buffer.get_replay() == last(all, CAPACITY));
        // The bytes lie in the chunks they started in: one more than the capacity's at most.
        EXPECT_LE(view.pieces().size(), CAPACITY / CHUNK + 1);
    }
}

TEST(ReplayBuffer, AViewStaysAsItWasWhileMoreIsAppended) {
    const std::string all = stream_of(3 * CAPACITY);
    ReplayBuffer buffer;
    buffer.append(std::string_view(all).substr(0, CAPACITY + 1234));
    const ReplayView taken = buffer.view();
    const std::string expected = taken.text();
    for (std::size_t at = CAPACITY + 1234; at < all.size(); at += 4096) {
        buffer.append(std::string_view(all).substr(at, 4096));
    }
    EXPECT_TRUE(taken.text() == expected);
    EXPECT_TRUE(expected == all.substr(1234, CAPACITY));
    EXPECT_TRUE(buffer.view().text() == last(all, CAPACITY));
}

}  // namespace
}  // namespace tarvic::daemon::sessions
