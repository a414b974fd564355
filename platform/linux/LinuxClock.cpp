/*
 * Provides a clock whose Sleep can be shortened by a scale factor while TickCount moves ahead by
 * the time skipped, so a deadline taken from TickCount runs out after the same number of polls at
 * any scale. Sleep and Waited both add the gap between the requested and the scaled wait to an
 * atomic counter that TickCount adds in. RealWait only computes the scaled length, for a caller
 * that waits by other means and then reports through Waited whether that wait ran out.
 */
#include "platform/linux/LinuxClock.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace kfw {

namespace {

// Whole microseconds; the nanoseconds are truncated, so 1,999 ns count as 1 µs.
uint64_t MonotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// Longest single wait: a day. Keeps a huge scale from overflowing.
constexpr double kMaxWaitMicroseconds = 86400.0 * 1e6;

} // namespace

LinuxClock::LinuxClock() : LinuxClock(ParseTimeScale(std::getenv("KFW_TIME_SCALE")), &LinuxClock::SleepMonotonic) {}

LinuxClock::LinuxClock(double timeScale) : LinuxClock(timeScale, &LinuxClock::SleepMonotonic) {}

LinuxClock::LinuxClock(double timeScale, SleepFunction sleeper)
    : m_timeScale(std::isfinite(timeScale) && timeScale >= 0.0 ? timeScale : 1.0), m_sleeper(std::move(sleeper)) {}

// Skipped time is added before dividing, so a 200 ms Sleep at scale 0.01 moves TickCount by about
// 200 ms, not 2 ms.
uint64_t LinuxClock::TickCount() { return (MonotonicMicroseconds() + m_skippedMicroseconds.load()) / 1000u; }

void LinuxClock::Sleep(uint32_t milliseconds) {
    const auto requested = std::chrono::microseconds(static_cast<int64_t>(milliseconds) * 1000);
    const auto scaled = ScaledDuration(milliseconds, m_timeScale);
    if (scaled < requested) {
        // Example: 200 ms at 0.01 gives 2,000 µs scaled, so 198,000 µs are added; a scale above 1
        // makes scaled exceed requested and adds nothing.
        m_skippedMicroseconds += static_cast<uint64_t>((requested - scaled).count());
    }
    // Scale 0 or an empty sleeper blocks not at all; the skipped time is already counted.
    if (scaled.count() > 0 && m_sleeper) {
        m_sleeper(scaled);
    }
}

std::chrono::microseconds LinuxClock::RealWait(uint32_t milliseconds) {
    return ScaledDuration(milliseconds, m_timeScale);
}

void LinuxClock::Waited(uint32_t milliseconds, bool ranOut) {
    // A wait that ended early was not shortened by scaling, so nothing was skipped.
    if (!ranOut) {
        return;
    }
    const auto requested = std::chrono::microseconds(static_cast<int64_t>(milliseconds) * 1000);
    const auto scaled = ScaledDuration(milliseconds, m_timeScale);
    if (scaled < requested) {
        m_skippedMicroseconds += static_cast<uint64_t>((requested - scaled).count());
    }
}

double LinuxClock::ParseTimeScale(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 1.0;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // Rejects trailing text ("2x"), out-of-range values, infinities, NaN and negatives.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value < 0.0) {
        return 1.0;
    }
    return value;
}

std::chrono::microseconds LinuxClock::ScaledDuration(uint32_t milliseconds, double timeScale) {
    double micros = static_cast<double>(milliseconds) * 1000.0 * timeScale;
    // Example: 4,294,967,295 ms at scale 1 would be about 4.3e12 µs; it is capped at one day.
    if (micros > kMaxWaitMicroseconds) {
        micros = kMaxWaitMicroseconds;
    }
    return std::chrono::microseconds(static_cast<int64_t>(std::llround(micros)));
}

void LinuxClock::SleepMonotonic(std::chrono::microseconds duration) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const int64_t total = duration.count();
    deadline.tv_sec += static_cast<time_t>(total / 1000000);
    // Remainder microseconds to nanoseconds; the sum can reach one second, which the carry below
    // folds into tv_sec.
    deadline.tv_nsec += static_cast<long>((total % 1000000) * 1000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // Signals interrupt the wait; resume until the deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}

} // namespace kfw
