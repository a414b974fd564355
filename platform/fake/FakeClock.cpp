/*
 * Keeps virtual time in an atomic counter that Sleep, Waited and Advance move forward, while a
 * mutex guards the list of sleep lengths and the hook. Sleep copies the hook and the new time
 * under the lock and calls the hook only after releasing it, so the hook may call back into the
 * clock.
 */
#include "platform/fake/FakeClock.h"

#include <numeric>

namespace kfw {

FakeClock::FakeClock(uint64_t startMs) : m_now(startMs) {}

uint64_t FakeClock::TickCount() { return m_now.load(); }

void FakeClock::Sleep(uint32_t milliseconds) {
    SleepHook hook;
    uint64_t now;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.push_back(milliseconds);
        // fetch_add returns the old value, so adding the length again gives the time after this
        // sleep: 1000 + 250 = 1250.
        now = m_now.fetch_add(milliseconds) + milliseconds;
        hook = m_hook;
    }
    if (hook) {
        hook(now, milliseconds);
    }
}

std::chrono::microseconds FakeClock::RealWait(uint32_t) { return std::chrono::microseconds(0); }

void FakeClock::Waited(uint32_t milliseconds, bool ranOut) {
    if (ranOut) {
        Sleep(milliseconds);
    }
}

void FakeClock::Advance(uint64_t milliseconds) { m_now.fetch_add(milliseconds); }

void FakeClock::SetSleepHook(SleepHook hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

std::vector<uint32_t> FakeClock::Sleeps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

uint64_t FakeClock::TotalSlept() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::accumulate(m_sleeps.begin(), m_sleeps.end(), uint64_t{0});
}

void FakeClock::ClearSleeps() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleeps.clear();
}

} // namespace kfw
