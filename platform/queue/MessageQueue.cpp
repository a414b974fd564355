/*
 * Implements a queue of posted messages and sent calls that any thread fills and the owning thread
 * drains. Each item is either a message or a shared SentCall. One mutex guards the deque, the
 * owner id and the ended flag, while `wake`, the handlers and the sent calls all run outside it.
 * Dispatch takes one item at a time under the lock, so a handler may post, send or release while a
 * round is under way.
 */
#include "platform/queue/MessageQueue.h"

#include <utility>

namespace kfw {

// The constructing thread is the owner until TakeThread hands ownership to another thread.
MessageQueue::MessageQueue(std::function<void()> wake) : m_wake(std::move(wake)), m_owner(std::this_thread::get_id()) {}

// Releasing here lets a sender blocked in Wait return instead of waiting on a queue that no longer
// exists.
MessageQueue::~MessageQueue() { ReleaseSends(); }

void MessageQueue::TakeThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owner = std::this_thread::get_id();
}

void MessageQueue::End() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
}

void MessageQueue::Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = false;
}

size_t MessageQueue::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size();
}

void MessageQueue::Post(const WindowMessage& message) {
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended)
            return;
        // Emptiness is read under the same lock as the push, so exactly one of several racing
        // posts sees the queue empty and wakes the loop.
        wasEmpty = m_items.empty();
        m_items.push_back(Item{message, nullptr});
    }
    if (wasEmpty)
        m_wake();
}

void MessageQueue::Send(const std::function<void()>& call) {
    auto sent = std::make_shared<SentCall>(call);
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A send from the owner runs inline, even after End. Queuing it would deadlock, because
        // the only thread that would dispatch it is the one about to wait.
        if (m_owner == std::this_thread::get_id()) {
            sent.reset();
        } else {
            if (m_ended)
                return;
            wasEmpty = m_items.empty();
            m_items.push_back(Item{WindowMessage{}, sent});
        }
    }
    if (!sent) {
        call();
        return;
    }
    if (wasEmpty)
        m_wake();
    // The queue may be gone once this wakes: only `sent` is used from here.
    sent->Wait();
}

void MessageQueue::ReleaseSends() {
    // Items are swapped out under the lock and released after it, so woken senders never contend
    // with the mutex being held.
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_items);
    }
    for (Item& item : dropped) {
        if (item.sent)
            item.sent->Release();
    }
}

MessageQueue::Round MessageQueue::Dispatch(const std::function<void(const WindowMessage&)>& dispatch,
                                           const std::function<bool()>& quitting) {
    Round round;
    // The count is taken once at the start of the round. For example, with 3 items queued and a
    // handler that posts a fourth, this round handles 3 and the fourth waits for the next round.
    for (size_t queued = Size(); queued > 0; --queued) {
        if (quitting()) {
            round.cut = true;
            return round;
        }
        Item item;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The queue can run out before the count does only if ReleaseSends dropped it during a
            // handler.
            if (m_items.empty()) {
                round.cut = true;
                return round;
            }
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        if (item.sent) {
            item.sent->Run();
        } else {
            dispatch(item.message);
        }
        ++round.handled;
    }
    return round;
}

} // namespace kfw
