#include "platform/console/ConsoleEventLoop.h"

namespace kfw {

void ConsoleEventLoop::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended)
            return;
        m_queue.push_back(WindowMessage{message, wParam, lParam});
    }
    m_posted.notify_one();
}

int ConsoleEventLoop::Run(const std::function<void(const WindowMessage&)>& dispatch)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ended = false;
    m_quit = false;
    while (!m_quit) {
        m_posted.wait(lock, [this] { return !m_queue.empty(); });
        const WindowMessage message = m_queue.front();
        m_queue.pop_front();
        // Handlers may post to this loop or block in a message box.
        lock.unlock();
        dispatch(message);
        lock.lock();
    }
    m_ended = true;
    m_queue.clear();
    return m_result;
}

void ConsoleEventLoop::Quit(int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_result = result;
}

size_t ConsoleEventLoop::Pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

} // namespace kfw
