#pragma once
#include "platform/IMessageBox.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kfw {

// The program's message box on the console. It prints through the message
// box it wraps; while a wizard window reads keys from a terminal it also
// keeps the box open until Enter, as a windowed box waits for OK. An open box
// does not stop the window: on the window's thread the wait pumps the
// window's loop (timers and device notices go on), on another thread it
// blocks that thread only. The window and its controller can see the open
// boxes and close them from any thread.
class ConsoleWizardMessageBox : public IMessageBox {
public:
    // What the window lends the boxes while it runs.
    struct Waiter {
        std::thread::id windowThread;
        // Window's thread: handles what is pending in the window's loop,
        // waiting a while for something when nothing is.
        std::function<void()> pump;
        // Any thread: wakes a pump, and tells the window that a box closed.
        std::function<void()> closed;
        // Any thread: asks for Enter under the box's text.
        std::function<void()> prompt;
    };

    explicit ConsoleWizardMessageBox(IMessageBox& inner);

    void Show(const std::string& caption, const std::string& text, MessageIcon icon) override;

    // Any thread.
    bool HasOpen() const;
    void CloseOpen();

    // Window's thread: boxes wait from Attach to Detach; Detach closes those
    // still open.
    void Attach(Waiter waiter);
    void Detach();
    // Enter on the window: closes the box that opened first; false when none is open.
    bool Confirm();

private:
    struct Box {
        bool closed = false;
    };

    IMessageBox& m_inner;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Box>> m_open;
    std::shared_ptr<const Waiter> m_waiter;
};

} // namespace kfw
