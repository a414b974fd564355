/*
 * Lets a sender block on a condition variable until the call has run or was released, whichever
 * sets the done flag first.
 */
#include "platform/queue/SentCall.h"

namespace kfw {

void SentCall::Run() {
    m_call();
    Release();
}

void SentCall::Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_finished.notify_all();
}

void SentCall::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return m_done; });
}

} // namespace kfw
