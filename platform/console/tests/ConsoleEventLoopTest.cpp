#include "platform/console/ConsoleEventLoop.h"
#include "platform/fake/tests/MessageLoopContract.h"
#include "platform/linux/LinuxClock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace kfw {
namespace {

struct ConsoleLoopMaker {
    static std::unique_ptr<IMessageLoop> Make(FakeClock& clock) { return std::make_unique<ConsoleEventLoop>(clock); }
};

using Steady = std::chrono::steady_clock;

// At KFW_TIME_SCALE 0.01 a 1 s timer fires every 10 ms of real time, and
// the clock counts the full periods, as for a Sleep.
TEST(ConsoleEventLoop, TimerPeriodsFollowTheClocksScale) {
    LinuxClock clock(0.01, [](std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); });
    ConsoleEventLoop loop(clock);
    const uint64_t startTick = clock.TickCount();
    const auto start = Steady::now();
    loop.SetTimer(9, 1000);
    std::vector<uint64_t> ticks;
    loop.Run([&](const WindowMessage& message) {
        EXPECT_EQ(message.message, kWmTimer);
        ticks.push_back(clock.TickCount() - startTick);
        if (ticks.size() == 3)
            loop.Quit(0);
    });
    const auto real = Steady::now() - start;
    ASSERT_EQ(ticks.size(), 3u);
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_GE(ticks[i], 1000u * (i + 1));
    EXPECT_GE(real, std::chrono::milliseconds(30));
    EXPECT_LT(real, std::chrono::milliseconds(1500)); // unscaled it would take 3 s
}

// Without a clock the loop waits in real time; a short real period shows
// that the deadline is kept, neither early nor spun away.
TEST(ConsoleEventLoop, TimerWithoutClockWaitsItsRealPeriod) {
    ConsoleEventLoop loop;
    const auto start = Steady::now();
    loop.SetTimer(1, 40);
    int firings = 0;
    loop.Run([&](const WindowMessage&) {
        if (++firings == 2)
            loop.Quit(0);
    });
    // Deadlines are kept in whole milliseconds of the clock, so each firing
    // may come up to 1 ms early in real time.
    EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(78));
}

// A post from another thread ends a long wait at once.
TEST(ConsoleEventLoop, PostWakesAWaitingPump) {
    ConsoleEventLoop loop;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.Post(0x500, 1, 2);
    });
    const auto start = Steady::now();
    std::vector<WindowMessage> seen;
    const int handled = loop.Pump([&](const WindowMessage& message) { seen.push_back(message); }, 10000);
    const auto waited = Steady::now() - start;
    poster.join();
    EXPECT_EQ(handled, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, 0x500u);
    EXPECT_LT(waited, std::chrono::seconds(5));
}

// An eventfd written by another thread wakes Run, and the callback runs on
// the loop's thread with the ready events.
TEST(ConsoleEventLoop, ReadyEventFdCallsBackOnTheLoopsThread) {
    ConsoleEventLoop loop;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::thread::id calledOn;
    short seen = 0;
    loop.WatchFd(fd, POLLIN, [&](short revents) {
        calledOn = std::this_thread::get_id();
        seen = revents;
        uint64_t value = 0;
        EXPECT_EQ(read(fd, &value, sizeof value), static_cast<ssize_t>(sizeof value));
        loop.Quit(static_cast<int>(value));
    });
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const uint64_t three = 3;
        EXPECT_EQ(write(fd, &three, sizeof three), static_cast<ssize_t>(sizeof three));
    });
    EXPECT_EQ(loop.Run([](const WindowMessage&) {}), 3);
    writer.join();
    EXPECT_EQ(calledOn, std::this_thread::get_id());
    EXPECT_EQ(seen & POLLIN, POLLIN);
    close(fd);
}

// A descriptor closed without Unwatch is reported once (POLLNVAL) and then
// dropped, instead of waking the loop forever.
TEST(ConsoleEventLoop, ClosedDescriptorIsReportedOnceAndDropped) {
    ConsoleEventLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<short> reports;
    loop.WatchFd(fds[0], POLLIN, [&](short revents) { reports.push_back(revents); });
    close(fds[0]);
    const auto ignore = [](const WindowMessage&) {};
    EXPECT_EQ(loop.Pump(ignore, 0), 1);
    EXPECT_EQ(loop.Pump(ignore, 0), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0] & POLLNVAL, 0);
    close(fds[1]);
}

} // namespace

namespace loop_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Console, MessageLoopContract, ConsoleLoopMaker);
} // namespace loop_contract

} // namespace kfw
