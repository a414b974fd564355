#pragma once
#include "platform/IMessageLoop.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kfw {

// The message queue of a window that has no toolkit behind it: any thread
// posts, the window's thread blocks in Run and handles messages in order.
class ConsoleEventLoop : public IMessageLoop {
public:
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    int Run(const std::function<void(const WindowMessage&)>& dispatch) override;
    void Quit(int result) override;

    // Messages waiting to be handled.
    size_t Pending() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<WindowMessage> m_queue;
    bool m_ended = false;
    bool m_quit = false;
    int m_result = 0;
};

} // namespace kfw
