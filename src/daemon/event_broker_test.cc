// Tests of the change broker and the broadcast queue under it: delivery counts, the capacity and
// what a slow receiver is told, waking, and unsubscribing.
#include "daemon/event_broker.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "daemon/response.h"
#include "daemon/test_support.h"
#include "platform/notifier.h"

namespace tarvic::daemon {
namespace {

using Changes = std::vector<std::shared_ptr<const PublishedChange>>;

// Builds a record without artifact id and with an empty last field, so the expected JSON further
// down has just four keys in its event.
ChangeNotification change(std::string id, std::string project = "p1") {
    return ChangeNotification{std::move(project), "comment",    "created",
                              std::move(id),      std::nullopt, {}};
}

std::shared_ptr<const platform::Notifier> notifier() {
    auto made = platform::Notifier::create();
    EXPECT_TRUE(made.ok());
    return std::make_shared<const platform::Notifier>(std::move(*made));
}

// A timeout of zero makes poll look without waiting. Polling reads nothing from the descriptor, so
// a pending signal stays until clear() is called.
bool readable(const std::shared_ptr<const platform::Notifier>& n) {
    pollfd one{n->fd(), POLLIN, 0};
    return ::poll(&one, 1, 0) == 1;
}

class EventBrokerTest : public ::testing::Test {
  protected:
    void SetUp() override { m_log = test::CapturedLog::install(log::Level::Debug); }
    void TearDown() override { test::CapturedLog::uninstall(); }

    EventBroker m_broker;
    std::shared_ptr<test::CapturedLog> m_log;
};

TEST_F(EventBrokerTest, WithoutStreamsAChangeIsDropped) {
    EXPECT_EQ(m_broker.publish(change("c1")), 0u);
    EXPECT_EQ(m_log->count("DEBUG tarvic_daemon::event_broker: [evt broker] publish DROPPED "
                           "tag=comment:created:c1 — no active subscribers (receiver_count=0)"),
              1u);
    // Subscribing after the publication gives an empty queue: the dropped change is not replayed.
    const auto wake = notifier();
    auto late = m_broker.subscribe(wake);
    Changes got;
    EXPECT_EQ(late.drain(got, 10).taken, 0u);
}

TEST_F(EventBrokerTest, EveryStreamGetsEachChangeWithItsAnswerText) {
    const auto wake = notifier();
    auto first = m_broker.subscribe(wake);
    // Both receivers share one notifier, yet the count is two, because receivers are counted and
    // not notifiers.
    auto second = m_broker.subscribe(wake);
    EXPECT_EQ(m_broker.publish(change("c1")), 2u);
    EXPECT_EQ(
        m_log->count("[evt broker] publish OK tag=comment:created:c1 delivered=2 receiver_count=2"),
        1u);
    // Each receiver keeps its own place: draining the first takes nothing from the second.
    for (auto* receiver : {&first, &second}) {
        Changes got;
        EXPECT_EQ(receiver->drain(got, 10).taken, 1u);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]->notification, change("c1"));
        EXPECT_EQ(got[0]->tag, "comment:created:c1");
        // The absent artifact id and the empty last field are left out of the text instead of
        // being written as null.
        EXPECT_EQ(got[0]->frame_payload,
                  R"({"type":"ChangeEvent","event":{"projectId":"p1","entityType":"comment",)"
                  R"("action":"created","entityId":"c1"}})");
    }
}

TEST_F(EventBrokerTest, AStreamMoreThanTheCapacityBehindLosesTheOldest) {
    const auto wake = notifier();
    auto slow = m_broker.subscribe(wake);
    // The loop includes CAPACITY itself, so it publishes 513 changes, "0" to "512", into room for
    // 512.
    for (std::size_t i = 0; i <= EventBroker::CAPACITY; ++i)
        m_broker.publish(change(std::to_string(i)));
    Changes got;
    // The limit of 1000 lies above the capacity, so one drain empties the queue. Only "0" was
    // pushed out: lagged is 1 and the rest runs from "1" to "512".
    const auto drained = slow.drain(got, 1000);
    EXPECT_EQ(drained.lagged, 1u);
    ASSERT_EQ(got.size(), EventBroker::CAPACITY);
    EXPECT_EQ(got.front()->notification.entity_id, "1");
    EXPECT_EQ(got.back()->notification.entity_id, "512");
    // Caught up, it loses nothing more.
    m_broker.publish(change("next"));
    got.clear();
    // The loss is reported once; the next drain starts again from zero.
    EXPECT_EQ(slow.drain(got, 1000).lagged, 0u);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(EventBrokerTest, AWaitingReceiverIsWokenByTheNextChange) {
    const auto wake = notifier();
    auto receiver = m_broker.subscribe(wake);
    Changes got;
    // Draining an empty queue puts the receiver in the state of a stream that has looked, found
    // nothing and is about to wait.
    receiver.drain(got, 10);
    EXPECT_FALSE(readable(wake));
    m_broker.publish(change("c1"));
    EXPECT_TRUE(readable(wake));
    // The signal is level-like: it stays readable until the waiting side clears it.
    wake->clear();
    EXPECT_FALSE(readable(wake));
}

TEST_F(EventBrokerTest, ADroppedReceiverNoLongerCounts) {
    const auto wake = notifier();
    {
        // The receiver unsubscribes when the block ends, without an explicit call, so the second
        // publication finds nobody.
        auto receiver = m_broker.subscribe(wake);
        EXPECT_EQ(m_broker.publish(change("c1")), 1u);
    }
    EXPECT_EQ(m_broker.publish(change("c2")), 0u);
}

// A stream that waits before it ever looked (an idle subscriber's first wait) must still be woken.
TEST(BroadcastTest, ANewReceiverIsWokenByTheFirstSend) {
    Broadcast<std::string> goodbye(1);
    const auto wake = notifier();
    auto receiver = goodbye.subscribe(wake);
    // No drain comes before the send here, unlike in the broker's waking test; the first send has
    // to signal on its own.
    EXPECT_FALSE(readable(wake));
    EXPECT_EQ(goodbye.send("bye"), 1u);
    EXPECT_TRUE(readable(wake));
    std::vector<std::string> got;
    receiver.drain(got, 1);
    EXPECT_EQ(got, std::vector<std::string>{"bye"});
}

TEST(BroadcastTest, TwoItemsInAQueueOfOneLeaveALaggedReceiver) {
    Broadcast<std::string> goodbye(1);
    const auto wake = notifier();
    auto receiver = goodbye.subscribe(wake);
    EXPECT_EQ(goodbye.send("first"), 1u);
    // A full queue does not refuse the item: the send still counts one receiver and pushes "first"
    // out.
    EXPECT_EQ(goodbye.send("second"), 1u);
    std::vector<std::string> got;
    const auto drained = receiver.drain(got, 1);
    // One lost item and one delivered: the newer item survives.
    EXPECT_EQ(drained.lagged, 1u);
    EXPECT_EQ(got, std::vector<std::string>{"second"});
}

TEST(BroadcastTest, AClosedQueueIsSeenOnceEmptied) {
    Broadcast<int> queue(4);
    const auto wake = notifier();
    auto receiver = queue.subscribe(wake);
    queue.send(1);
    queue.close();
    std::vector<int> got;
    // Closing does not discard what is queued. The item sent before close() comes out, and the
    // same drain reports the end.
    const auto drained = receiver.drain(got, 10);
    EXPECT_EQ(got, std::vector<int>{1});
    EXPECT_TRUE(drained.closed);
    // The receiver still exists, but a closed queue takes nothing more, so the count is zero.
    EXPECT_EQ(queue.send(2), 0u);
}

}  // namespace
}  // namespace tarvic::daemon
