#pragma once
#include "platform/IClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace kfw {

// The monotonic clock of the machine. Waits can be shortened for demos and
// manual runs with the environment variable KFW_TIME_SCALE, a factor applied
// to every Sleep (0.01 makes a 200 ms wait last 2 ms; 0 skips waiting;
// anything unreadable counts as 1).
//
// The time a shortened Sleep skips is added to TickCount, so code that sets
// a deadline with TickCount and polls with Sleep sees the same number of
// polls at any scale.
class LinuxClock : public IClock {
public:
    using SleepFunction = std::function<void(std::chrono::microseconds)>;

    // Scale from KFW_TIME_SCALE, real sleeping.
    LinuxClock();
    // A given scale, real sleeping.
    explicit LinuxClock(double timeScale);
    // For tests: a given scale and a sleep that does not block.
    LinuxClock(double timeScale, SleepFunction sleeper);

    uint64_t TickCount() override;
    void Sleep(uint32_t milliseconds) override;
    // The scaled duration; a full wait adds what scaling skipped, like Sleep.
    std::chrono::microseconds RealWait(uint32_t milliseconds) override;
    void Waited(uint32_t milliseconds, bool ranOut) override;

    double TimeScale() const { return m_timeScale; }

    // The factor a KFW_TIME_SCALE value stands for (null = unset).
    static double ParseTimeScale(const char* text);
    // How long a Sleep of `milliseconds` really waits at `timeScale`.
    static std::chrono::microseconds ScaledDuration(uint32_t milliseconds, double timeScale);

private:
    static void SleepMonotonic(std::chrono::microseconds duration);

    double m_timeScale;
    SleepFunction m_sleeper;
    std::atomic<uint64_t> m_skippedMicroseconds{0};
};

} // namespace kfw
