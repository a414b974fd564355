#pragma once
#include "platform/IClock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kfw::sim::test {

// A virtual clock. Free-running, a Sleep passes its time at once. Held, a
// Sleep blocks until the test advances the clock past its end, so a test can
// look at the recorder in the middle of a delay.
class TestClock : public IClock {
public:
    uint64_t TickCount() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void Sleep(uint32_t milliseconds) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t end = m_now + milliseconds;
        if (!m_held) {
            m_now = end;
            return;
        }
        m_changed.wait(lock, [&] { return !m_held || m_now >= end; });
        if (m_now < end)
            m_now = end;
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    void Advance(uint64_t milliseconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += milliseconds;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_now = 1000;
    bool m_held = false;
};

} // namespace kfw::sim::test
