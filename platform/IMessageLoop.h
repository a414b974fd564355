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

// Message a timer set with SetTimer delivers; wParam is the timer's ID.
inline constexpr uint32_t kWmTimer = 0x0113;

// The message queue of one window. Any thread may post; the window's own
// thread runs the loop, which hands every message to the dispatcher in the
// order posted until the dispatcher asks it to quit.
//
// Besides posts the loop serves timers and watched file descriptors, all on
// the window's thread. Times are milliseconds of the platform's clock
// (IClock): a scaled clock shortens timer periods and waits alike, a
// virtual one lets tests run them without waiting.
class IMessageLoop {
public:
    virtual ~IMessageLoop() = default;
    // Thread-safe. Messages posted after the loop has ended are dropped.
    virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Runs on the window's thread until Quit; returns the value given to Quit.
    virtual int Run(const std::function<void(const WindowMessage&)>& dispatch) = 0;
    // Called from the dispatcher: Run returns once the current message is done.
    virtual void Quit(int result) = 0;

    // From the window's thread. While the loop runs (Run or Pump), dispatches
    // WindowMessage{kWmTimer, id, 0} every `periodMs` until KillTimer. Setting
    // an ID again restarts its period. Posted messages go before timers; a
    // timer that fell behind fires once, not once per missed period.
    virtual void SetTimer(uintptr_t id, uint32_t periodMs) = 0;
    virtual void KillTimer(uintptr_t id) = 0;

    // From the window's thread. Calls `callback` on the window's thread with
    // the ready events (poll(2) flags: POLLIN, POLLPRI, ...) whenever `fd` is
    // ready for `events`, while the loop runs; as with poll, an fd left
    // unread is reported again. Returns a handle for Unwatch (never 0); the
    // fd stays the caller's. Unwatch may be called from a callback.
    virtual uintptr_t WatchFd(int fd, short events, std::function<void(short revents)> callback) = 0;
    virtual void Unwatch(uintptr_t handle) = 0;

    // From any thread: runs `call` on the window's thread and returns once it
    // ran. On the window's thread it runs at once. When the loop ends before
    // getting to it, the call is dropped and Send returns.
    virtual void Send(const std::function<void()>& call) = 0;

    // On the window's thread, also from inside a handler: handles what is
    // pending (posted messages, sends, due timers, ready fds) and returns.
    // When nothing is pending it first waits at most `maxWaitMs` for
    // something. Returns how many it handled. Stops early after Quit.
    virtual int Pump(const std::function<void(const WindowMessage&)>& dispatch, uint32_t maxWaitMs) = 0;
};

} // namespace kfw
