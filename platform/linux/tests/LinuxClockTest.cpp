/*
 * Tests LinuxClock, which scales every sleep by a factor (from KFW_TIME_SCALE) and calls an
 * injected sleep function, so the tests log waits instead of sleeping. They cover parsing of the
 * scale text, the microseconds passed to the sleep function, and TickCount, which still advances
 * by the unscaled time when no real sleep happens. They also check the scaling and counting of a
 * loop's waits through RealWait and Waited, that TickCount never goes backwards, and that
 * ScaledDuration stays bounded for huge scales.
 */
#include "platform/linux/LinuxClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace kfw {
namespace {

using std::chrono::microseconds;

TEST(LinuxClock, TimeScaleParsing) {
    struct Case {
        const char* text;
        double scale;
    };
    // Any finite number from 0 upward is accepted, leading blanks included; negative numbers,
    // trailing text, nan, inf and unset or empty text all fall back to 1.0.
    const Case cases[] = {
        {nullptr, 1.0}, {"", 1.0},     {"1", 1.0},   {"0", 0.0},   {"0.01", 0.01},  {"2.5", 2.5},  {"-1", 1.0},
        {"abc", 1.0},   {"0.5x", 1.0}, {"nan", 1.0}, {"inf", 1.0}, {"1e-3", 0.001}, {" 0.5", 0.5},
    };
    for (const Case& entry : cases) {
        EXPECT_DOUBLE_EQ(LinuxClock::ParseTimeScale(entry.text), entry.scale)
            << "KFW_TIME_SCALE='" << (entry.text ? entry.text : "(unset)") << "'";
    }
}

TEST(LinuxClock, SleepWaitsTheScaledTime) {
    struct Case {
        double scale;
        uint32_t ms;
        int64_t expectedMicroseconds; // -1: the sleep function is not called
    };
    // Examples: 200 ms at 0.01 gives 2000 µs, and 1 ms at 0.001 gives 1 µs; a scale of 0 or a 0 ms
    // request skips the call.
    const Case cases[] = {
        {1.0, 200, 200000}, {0.01, 200, 2000}, {0.001, 1, 1}, {0.0, 5000, -1}, {1.0, 0, -1}, {3.0, 100, 300000},
    };
    for (const Case& entry : cases) {
        std::vector<microseconds> waits;
        LinuxClock clock(entry.scale, [&](microseconds duration) { waits.push_back(duration); });
        clock.Sleep(entry.ms);
        if (entry.expectedMicroseconds < 0) {
            EXPECT_TRUE(waits.empty()) << "scale " << entry.scale << ", " << entry.ms << " ms";
        } else {
            ASSERT_EQ(waits.size(), 1u);
            EXPECT_EQ(waits[0].count(), entry.expectedMicroseconds) << "scale " << entry.scale;
        }
    }
}

TEST(LinuxClock, SkippedTimeStillCountsSoDeadlinesHold) {
    // At scale 0 a 10 s poll must still see 10 s pass on TickCount, or a
    // deadline loop would spin forever.
    LinuxClock clock(0.0, [](microseconds) {});
    const uint64_t start = clock.TickCount();
    for (int i = 0; i < 20; ++i) {
        clock.Sleep(500);
    }
    const uint64_t elapsed = clock.TickCount() - start;
    // 20 sleeps of 500 ms add 10000 ms, although nothing slept; the 5000 ms margin allows for real
    // time passing during the test.
    EXPECT_GE(elapsed, 10000u);
    EXPECT_LT(elapsed, 10000u + 5000u);
}

// A loop's wait blocks for the scaled time; when it ran out the clock counts
// the whole wait, as a Sleep would; a wait woken early adds nothing.
TEST(LinuxClock, LoopWaitsAreScaledAndAFullOneCountsWhole) {
    LinuxClock clock(0.0, [](microseconds) { ADD_FAILURE() << "a loop's wait does not sleep"; });
    // At scale 0, the real wait is zero, so the loop does not block.
    EXPECT_EQ(clock.RealWait(300).count(), 0);
    const uint64_t start = clock.TickCount();
    // A wait woken early adds nothing, so only the real time that passed shows.
    clock.Waited(300, false);
    EXPECT_LT(clock.TickCount() - start, 300u);
    // Two full waits count 300 ms each, for at least 600 ms in all.
    clock.Waited(300, true);
    clock.Waited(300, true);
    EXPECT_GE(clock.TickCount() - start, 600u);
    EXPECT_LT(clock.TickCount() - start, 600u + 5000u);

    LinuxClock scaled(0.01, [](microseconds) {});
    // 300 ms at 0.01 is 3 ms, or 3000 µs.
    EXPECT_EQ(scaled.RealWait(300).count(), 3000);
    LinuxClock real(1.0, [](microseconds) {});
    EXPECT_EQ(real.RealWait(300).count(), 300000);
}

TEST(LinuxClock, TickCountIsMonotonic) {
    LinuxClock clock(1.0, [](microseconds) {});
    uint64_t last = clock.TickCount();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = clock.TickCount();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(LinuxClock, HugeScaleDoesNotOverflow) {
    // UINT32_MAX ms times 1e300 is far beyond int64 microseconds; the result must still be
    // positive and no more than one day.
    const microseconds wait = LinuxClock::ScaledDuration(UINT32_MAX, 1e300);
    EXPECT_GT(wait.count(), 0);
    EXPECT_LE(wait.count(), int64_t{86400} * 1000000);
}

} // namespace
} // namespace kfw
