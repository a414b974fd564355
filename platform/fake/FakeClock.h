#pragma once
#include "platform/IClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kfw {

// Virtual time for tests: Sleep returns at once and moves the clock on by
// the time asked for, so a 10 s poll loop runs in microseconds and its
// timing can still be checked. Safe to use from several threads.
class FakeClock : public IClock {
public:
    // Called after every Sleep with the new time, on the sleeping thread and
    // without any lock held: a test changes the world at a virtual moment
    // (drops a drive, releases a mutex) from here.
    using SleepHook = std::function<void(uint64_t nowMs, uint32_t sleptMs)>;

    explicit FakeClock(uint64_t startMs = 0);

    uint64_t TickCount() override;
    void Sleep(uint32_t milliseconds) override;
    // A loop's wait never blocks; one that runs out counts as a Sleep (hook
    // included), so a test can act at the virtual moment a loop wakes.
    std::chrono::microseconds RealWait(uint32_t milliseconds) override;
    void Waited(uint32_t milliseconds, bool ranOut) override;

    // Moves time on without recording a Sleep.
    void Advance(uint64_t milliseconds);
    void SetSleepHook(SleepHook hook);

    // Every Sleep so far, in order.
    std::vector<uint32_t> Sleeps() const;
    uint64_t TotalSlept() const;
    void ClearSleeps();

private:
    std::atomic<uint64_t> m_now;
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_sleeps;
    SleepHook m_hook;
};

} // namespace kfw
