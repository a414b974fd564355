#pragma once
#include "platform/IMessageLoop.h"
#include "platform/queue/MessageQueue.h"

#include <map>
#include <memory>
#include <mutex>

namespace kfw {

class IClock;

// The message queue of a window that has no toolkit behind it: any thread
// posts, the window's thread blocks in poll(2) over an eventfd (posts and
// sends), the watched descriptors and the next timer's deadline, and handles
// what woke it in order: posts and sends, then ready descriptors, then due
// timers.
//
// Timer deadlines and Pump's waits are kept in the clock's milliseconds and
// waited for with IClock::RealWait/Waited, so a scaled clock (KFW_TIME_SCALE)
// shortens timer periods the way it shortens every Sleep, and on a virtual
// clock an idle loop jumps straight to its next timer. Without a clock the
// loop runs on the machine's monotonic time, unscaled.
//
// The window's thread is the one that made the loop until Run or Pump is
// called on another.
class ConsoleEventLoop : public IMessageLoop {
public:
    ConsoleEventLoop();
    explicit ConsoleEventLoop(IClock& clock);
    ~ConsoleEventLoop() override;
    ConsoleEventLoop(const ConsoleEventLoop&) = delete;
    ConsoleEventLoop& operator=(const ConsoleEventLoop&) = delete;

    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    int Run(const std::function<void(const WindowMessage&)>& dispatch) override;
    void Quit(int result) override;
    void SetTimer(uintptr_t id, uint32_t periodMs) override;
    void KillTimer(uintptr_t id) override;
    uintptr_t WatchFd(int fd, short events, std::function<void(short revents)> callback) override;
    void Unwatch(uintptr_t handle) override;
    void Send(const std::function<void()>& call) override;
    int Pump(const std::function<void(const WindowMessage&)>& dispatch, uint32_t maxWaitMs) override;

    // Messages and sends waiting to be handled.
    size_t Pending() const;

private:
    struct Timer {
        uint32_t periodMs = 0;
        uint64_t deadline = 0;
        uint64_t serial = 0; // which SetTimer made it
    };
    struct Watch {
        int fd = -1;
        short events = 0;
        std::shared_ptr<std::function<void(short)>> callback;
    };
    static constexpr uint64_t kForever = UINT64_MAX;

    // One round: waits (at most `maxWaitMs` of the clock, less when a timer
    // is due earlier, not at all when something is queued) and handles what
    // is ready then. Returns how many it handled.
    int Step(const std::function<void(const WindowMessage&)>& dispatch, uint64_t maxWaitMs);
    uint64_t Now();
    void Wake();

    IClock* m_clock = nullptr;
    int m_wakeFd = -1;

    mutable std::mutex m_mutex;
    std::map<uintptr_t, Timer> m_timers;
    std::map<uintptr_t, Watch> m_watches;
    uintptr_t m_lastWatch = 0;
    uint64_t m_lastTimerSerial = 0;
    int m_runDepth = 0;
    bool m_quit = false;
    int m_result = 0;
    // Last, so that it goes first: senders still waiting are let go while
    // the rest of the loop is whole.
    MessageQueue m_queue{[this] { Wake(); }};
};

} // namespace kfw
