/*
 * Tests MessageQueue's ordering, rounds, wake-ups, release and End/Open rules, using real threads.
 * Tests learn that a cross-thread send has been queued from the wake counter or by polling Size,
 * never by sleeping, so each join is deterministic.
 */
#include "platform/queue/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kfw {
namespace {

// Counts the wake-ups the queue asks for, so that a test knows a sender
// from another thread has queued its call without sleeping for it.
class Wakes {
public:
    // The callback captures `this`, so a Wakes must outlive the queue it is given to; each test
    // declares it before the queue.
    std::function<void()> Callback() {
        return [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
            m_changed.notify_all();
        };
    }
    void WaitFor(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_count >= count; });
    }
    int Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// A quitting predicate that never cuts a round short.
const auto kNeverQuit = [] { return false; };

// Both cases must unblock a sender whose call was queued but never dispatched, and that call must
// not run.
TEST(MessageQueue, WaitingSenderIsLetGoWithoutItsCallWhenTheQueueIsDroppedOrGoesAway) {
    struct Case {
        std::string name;
        std::function<void(std::unique_ptr<MessageQueue>&)> letGo;
    };
    const Case cases[] = {
        {"ReleaseSends", [](std::unique_ptr<MessageQueue>& queue) { queue->ReleaseSends(); }},
        {"the queue destroyed", [](std::unique_ptr<MessageQueue>& queue) { queue.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wakes wakes;
        auto queue = std::make_unique<MessageQueue>(wakes.Callback());
        std::atomic<bool> ran{false};
        std::thread sender([&] { queue->Send([&] { ran = true; }); });
        // The sender posts into an empty queue, so the first wake proves Send has queued its call
        // and is blocked in Wait.
        wakes.WaitFor(1);
        c.letGo(queue);
        sender.join(); // hangs here if the sender was not let go
        EXPECT_FALSE(ran);
        // In the destroyed case `queue` is null, so only the ReleaseSends case can check that the
        // queue is left empty.
        if (queue) {
            EXPECT_EQ(queue->Size(), 0u);
            int handled = 0;
            EXPECT_EQ(queue->Dispatch([&](const WindowMessage&) { ++handled; }, kNeverQuit).handled, 0);
        }
    }
}

TEST(MessageQueue, SentCallRunsOnTheWindowsThreadInOrderWithPostsAndTheSenderReturnsAfterIt) {
    Wakes wakes;
    MessageQueue queue(wakes.Callback());
    std::vector<std::string> order;
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    // The message queued before the sender starts, so the send lands second and wakes nobody.
    queue.Post(WindowMessage{1, 0, 0});
    std::thread sender([&] {
        queue.Send([&] {
            ranOn = std::this_thread::get_id();
            order.push_back("send");
        });
        returned = true;
    });
    // Queued behind the post, the send wakes nobody: wait for it to be there.
    while (queue.Size() < 2) std::this_thread::yield();
    queue.Post(WindowMessage{2, 0, 0});
    const auto dispatch = [&](const WindowMessage& message) { order.push_back(std::to_string(message.message)); };
    // One round on this thread handles the first post, the send and the second post in queue
    // order.
    const MessageQueue::Round round = queue.Dispatch(dispatch, kNeverQuit);
    sender.join();
    EXPECT_EQ(round.handled, 3);
    EXPECT_FALSE(round.cut);
    EXPECT_EQ(order, (std::vector<std::string>{"1", "send", "2"}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(returned);
}

TEST(MessageQueue, WhatAHandlerPostsWaitsForTheNextRound) {
    Wakes wakes;
    MessageQueue queue(wakes.Callback());
    queue.Post(WindowMessage{1, 0, 0});
    std::vector<uint32_t> seen;
    const auto repost = [&](const WindowMessage& message) {
        seen.push_back(message.message);
        if (message.message == 1)
            queue.Post(WindowMessage{2, 0, 0});
    };
    // The handler's repost of message 2 was queued during the round, so the round stops after 1
    // item.
    const MessageQueue::Round first = queue.Dispatch(repost, kNeverQuit);
    EXPECT_EQ(first.handled, 1);
    EXPECT_FALSE(first.cut);
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_EQ(queue.Dispatch(repost, kNeverQuit).handled, 1);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(queue.Size(), 0u);
    // The repost also woke the loop, because message 1 had already been popped when it was posted.
    EXPECT_EQ(wakes.Count(), 2) << "each post found the queue empty";
}

TEST(MessageQueue, OnlyAPostOrSendThatFindsTheQueueEmptyWakesTheLoop) {
    // The loop takes everything off before it sleeps again: what is queued
    // behind something already queued needs no wake-up of its own.
    Wakes wakes;
    MessageQueue queue(wakes.Callback());
    // Only the first of the five posts found the queue empty.
    for (uint32_t i = 0; i < 5; ++i) queue.Post(WindowMessage{i, 0, 0});
    EXPECT_EQ(wakes.Count(), 1);
    std::thread sender([&] { queue.Send([] {}); });
    while (queue.Size() < 6) std::this_thread::yield();
    // The send queued behind five items, so the count stays at 1.
    EXPECT_EQ(wakes.Count(), 1);
    // Six items are handled: the five posts and the one send.
    EXPECT_EQ(queue.Dispatch([](const WindowMessage&) {}, kNeverQuit).handled, 6);
    sender.join();
    queue.Post(WindowMessage{9, 0, 0});
    // Once dispatch has emptied the queue, the next post wakes the loop again.
    EXPECT_EQ(wakes.Count(), 2);
}

TEST(MessageQueue, RoundIsCutByAQuitOrByTheQueueDroppedUnderIt) {
    struct Case {
        std::string name;
        // What the handler of message 1 does.
        std::function<void(MessageQueue&, bool& quit)> handler;
        // In the quit case messages 2 and 3 stay queued; in the dropped case ReleaseSends removed
        // them.
        size_t leftQueued;
    };
    const Case cases[] = {
        {"quit: the rest stays for the next run", [](MessageQueue&, bool& quit) { quit = true; }, 2},
        // A nested run that ends inside the handler drops the queue.
        {"dropped", [](MessageQueue& queue, bool&) { queue.ReleaseSends(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageQueue queue([] {});
        for (uint32_t message = 1; message <= 3; ++message) queue.Post(WindowMessage{message, 0, 0});
        bool quit = false;
        std::vector<uint32_t> seen;
        const MessageQueue::Round round = queue.Dispatch(
            [&](const WindowMessage& message) {
                seen.push_back(message.message);
                if (message.message == 1)
                    c.handler(queue, quit);
            },
            [&] { return quit; });
        // Each round stops after message 1. With a quit, `quitting` is true before message 2; with
        // a drop, the queue is found empty.
        EXPECT_EQ(round.handled, 1);
        EXPECT_TRUE(round.cut);
        EXPECT_EQ(seen, std::vector<uint32_t>{1});
        EXPECT_EQ(queue.Size(), c.leftQueued);
    }
}

TEST(MessageQueue, AfterEndPostsAndSendsFromOtherThreadsAreDroppedUntilOpen) {
    Wakes wakes;
    MessageQueue queue(wakes.Callback());
    queue.End();
    queue.Post(WindowMessage{1, 0, 0});
    bool ran = false;
    // After End, a send from another thread is neither run nor queued, so the join returns.
    std::thread([&] { queue.Send([&] { ran = true; }); }).join(); // returns at once
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(wakes.Count(), 0) << "nothing queued, nothing to wake for";
    // The window's own thread still runs its sends at once.
    queue.Send([&] { ran = true; });
    // The owner's send ran inline despite End.
    EXPECT_TRUE(ran);

    // After Open, posts are accepted again.
    queue.Open();
    queue.Post(WindowMessage{2, 0, 0});
    EXPECT_EQ(queue.Size(), 1u);
}

} // namespace
} // namespace kfw
