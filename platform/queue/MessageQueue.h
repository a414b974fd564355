#pragma once
#include "platform/IMessageLoop.h"
#include "platform/queue/SentCall.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kfw {

// The posts and sends of a loop that keeps its own queue (the console's, the
// tests'): any thread posts or sends, the window's thread takes them off in
// rounds. How the loop is woken is its own business: `wake` runs, outside
// the queue's lock, after a post or send that found the queue empty. What is
// queued behind something already queued wakes nobody, so a worker that
// posts progress for every chunk of every file does not wake the window's
// thread (a system call and a switch of threads) for each post. The rule for
// every loop that uses the queue: never sleep while it holds anything; look
// at Size() after the last round and before every wait, in an order the
// wake cannot slip between (a counting eventfd, or the mutex of the
// condition the loop waits on).
//
// A sender from another thread waits until its call has run or the queue
// let it go (ReleaseSends, or the queue going away), so that no worker hangs
// on a window that has closed.
class MessageQueue {
public:
    // What one round did: how many it handled, and whether it stopped before
    // the round's end (the loop quits, or what was queued was dropped under it).
    struct Round {
        int handled = 0;
        bool cut = false;
    };

    // The window's thread is the one that makes the queue until TakeThread.
    explicit MessageQueue(std::function<void()> wake);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Thread-safe. Dropped after End.
    void Post(const WindowMessage& message);
    // On the window's thread `call` runs at once; from another it is queued
    // and Send returns once it ran or was released. Dropped after End.
    void Send(const std::function<void()>& call);
    // On the window's thread: handles the posts and sends queued now, in
    // order; what their handlers post waits for the next round, so a handler
    // that posts again cannot starve the loop's timers and descriptors.
    // Asks `quitting` before each one.
    Round Dispatch(const std::function<void(const WindowMessage&)>& dispatch, const std::function<bool()>& quitting);
    // Drops what is queued; waiting senders return without their call.
    void ReleaseSends();

    // The calling thread becomes the window's thread.
    void TakeThread();
    // The loop has ended: posts and sends are dropped until Open.
    void End();
    void Open();
    size_t Size() const;

private:
    struct Item {
        WindowMessage message;
        std::shared_ptr<SentCall> sent; // set for a Send
    };

    std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::deque<Item> m_items;
    std::thread::id m_owner;
    bool m_ended = false;
};

} // namespace kfw
