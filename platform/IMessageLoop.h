#pragma once
#include <cstdint>
#include <functional>

namespace kfw {

// A message posted to a window: its number and its two parameters.
struct WindowMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// The message queue of one window. Any thread may post; the window's own
// thread runs the loop, which hands every message to the dispatcher in the
// order posted until the dispatcher asks it to quit.
class IMessageLoop {
public:
    virtual ~IMessageLoop() = default;
    // Thread-safe. Messages posted after the loop has ended are dropped.
    virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Runs on the window's thread until Quit; returns the value given to Quit.
    virtual int Run(const std::function<void(const WindowMessage&)>& dispatch) = 0;
    // Called from the dispatcher: Run returns once the current message is done.
    virtual void Quit(int result) = 0;
};

} // namespace kfw
