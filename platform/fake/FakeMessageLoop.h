#pragma once
#include "platform/IMessageLoop.h"
#include "platform/queue/MessageQueue.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kfw {

class FakeClock;

// A window's queue for logic tests: any thread posts, the window's thread
// runs it, and its timers run on a FakeClock. Whenever nothing is queued
// and a timer is set, the loop moves the clock straight to the next
// deadline (through IClock::Waited, so the wait shows among the clock's
// sleeps and its sleep hook runs at that virtual moment): a test sees
// "300 ms after the second arrival" without waiting.
//
// Without timers, a Run that waits 10 s of real time for a message that
// never comes gives up and returns kHung, so a dialog nobody ends fails a
// test instead of hanging it; likewise a Run where only timers fire for an
// hour of virtual time.
class FakeMessageLoop : public IMessageLoop {
public:
    static constexpr int kHung = -99;

    // On a clock of its own, starting at 0.
    FakeMessageLoop();
    explicit FakeMessageLoop(FakeClock& clock);
    ~FakeMessageLoop() override;
    FakeMessageLoop(const FakeMessageLoop&) = delete;
    FakeMessageLoop& operator=(const FakeMessageLoop&) = delete;

    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    int Run(const std::function<void(const WindowMessage&)>& dispatch) override;
    void Quit(int result) override;
    void SetTimer(uintptr_t id, uint32_t periodMs) override;
    void KillTimer(uintptr_t id) override;
    // Watched descriptors are polled (without waiting) on every round.
    uintptr_t WatchFd(int fd, short events, std::function<void(short revents)> callback) override;
    void Unwatch(uintptr_t handle) override;
    void Send(const std::function<void()>& call) override;
    // Waits in virtual time: the clock moves to the next deadline, at most
    // `maxWaitMs` on.
    int Pump(const std::function<void(const WindowMessage&)>& dispatch, uint32_t maxWaitMs) override;

    // Lets `milliseconds` of virtual time pass on the caller's thread,
    // handling posts at once and firing every timer at its deadline in
    // order; the clock ends `milliseconds` on. Returns how many it handled;
    // stops early after Quit.
    int RunFor(uint64_t milliseconds, const std::function<void(const WindowMessage&)>& dispatch);

    FakeClock& Clock() { return *m_clock; }
    // Timers set now.
    size_t TimerCount() const;

private:
    struct Timer {
        uint32_t periodMs = 0;
        uint64_t deadline = 0;
        uint64_t serial = 0;
    };
    struct Watch {
        int fd = -1;
        short events = 0;
        std::shared_ptr<std::function<void(short)>> callback;
    };
    struct Handled {
        int total = 0;
        int timers = 0;
    };

    // Handles what is due now: queued posts and sends, ready descriptors,
    // timers whose deadline has come (earliest first).
    Handled Round(const std::function<void(const WindowMessage&)>& dispatch);
    std::optional<uint64_t> NextDeadline() const;
    void MoveClockTo(uint64_t tick);
    bool Quitting() const;
    void Wake();

    std::unique_ptr<FakeClock> m_ownClock;
    FakeClock* m_clock = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::map<uintptr_t, Timer> m_timers;
    std::map<uintptr_t, Watch> m_watches;
    uintptr_t m_lastWatch = 0;
    uint64_t m_lastTimerSerial = 0;
    int m_runDepth = 0;
    bool m_quit = false;
    int m_result = 0;
    // Declared last, so that it goes first: senders still waiting are let
    // go while the rest of the loop is whole.
    MessageQueue m_queue{[this] { Wake(); }};
};

} // namespace kfw
