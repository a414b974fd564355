/*
 * Tests the Qt message loop's timers, posts, pumping, file watches and cross-thread Send. Each
 * test runs a fresh loop with a dispatch lambda that records what arrives and calls Quit once the
 * expected messages have come. Timing checks use the steady clock with lower bounds or generous
 * upper bounds, so a slow machine does not fail them. Where a wait on the loop's clock matters,
 * the loop is built on its own IClock: one that shrinks waits tenfold, or FakeClock, whose
 * TickCount grows by the time a Pump waited. Qt single-shot timers post at set times, and
 * std::thread workers post or send from outside the GUI thread.
 */
#include "platform/qt/QtMessageLoop.h"
#include "platform/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using kfw::QtMessageLoop;
using kfw::WindowMessage;
using Steady = std::chrono::steady_clock;

// Message numbers private to these tests; the dispatchers compare message.message against them and
// against kWmTimer.
constexpr uint32_t kArrival = 0x8001;
constexpr uint32_t kQuitNow = 0x8002;

// Real time at a tenth of the clock's: what KFW_TIME_SCALE=0.1 does.
class TenfoldClock : public kfw::IClock {
public:
    // Only RealWait matters to the loop's timers; TickCount and Sleep do nothing. RealWait gives a
    // tenth of the clock's time in real time: 1000 ms becomes 100000 µs, that is 100 ms.
    uint64_t TickCount() override { return 0; }
    void Sleep(uint32_t) override {}
    std::chrono::microseconds RealWait(uint32_t milliseconds) override {
        return std::chrono::microseconds(milliseconds * 100);
    }
};

// Whole milliseconds since start on the steady clock, truncated.
int64_t MillisecondsSince(Steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

TEST(QtMessageLoop, TimerFiresEveryPeriodUntilKilled) {
    QtMessageLoop loop;
    const auto start = Steady::now();
    // Timer 1 fires every 20 ms, so its third firing comes no sooner than 60 ms in; timer 2, set
    // then for 100 ms, fires at 160 ms or later and quits.
    loop.SetTimer(1, 20);
    int firstFirings = 0;
    int64_t secondAt = 0;
    loop.Run([&](const WindowMessage& message) {
        // An ASSERT inside the lambda returns only from the lambda, so a wrong message is recorded
        // as a failure while the loop keeps running.
        ASSERT_EQ(message.message, kfw::kWmTimer);
        if (message.wParam == 1 && ++firstFirings == 3) {
            // Killing the timer inside the dispatch of its own firing must stop it at once; the
            // count after Run shows no firing slipped through during timer 2's 100 ms.
            loop.KillTimer(1);
            loop.SetTimer(2, 100);
        } else if (message.wParam == 2) {
            secondAt = MillisecondsSince(start);
            loop.Quit(0);
        }
    });
    EXPECT_EQ(firstFirings, 3); // none after the kill, though the second timer ran 100 ms
    EXPECT_GE(secondAt, 160);
}

// Two arrivals 50 ms apart, each restarting a 150 ms timer: one firing,
// 150 ms after the second.
TEST(QtMessageLoop, SettingATimerAgainRestartsItsPeriod) {
    QtMessageLoop loop;
    const auto start = Steady::now();
    // This arrival is posted before Run and handled as soon as the loop starts, at about 0 ms; the
    // one at 50 ms restarts timer 7, so the single firing is due at 50 + 150 = 200 ms, not 150.
    loop.Post(kArrival, 0, 0);
    QTimer::singleShot(50, [&] { loop.Post(kArrival, 0, 0); });
    // The quit at 600 ms leaves time for a second firing to show up if the first arrival's timer
    // had kept running.
    QTimer::singleShot(600, [&] { loop.Post(kQuitNow, 0, 0); });
    std::vector<int64_t> firings;
    loop.Run([&](const WindowMessage& message) {
        if (message.message == kArrival)
            loop.SetTimer(7, 150);
        else if (message.message == kfw::kWmTimer) {
            // Killed on its first firing, so a periodic repeat cannot add a second entry.
            loop.KillTimer(7);
            firings.push_back(MillisecondsSince(start));
        } else if (message.message == kQuitNow)
            loop.Quit(0);
    });
    ASSERT_EQ(firings.size(), 1u);
    EXPECT_GE(firings[0], 200);
}

TEST(QtMessageLoop, TimerPeriodsFollowTheClocksScale) {
    TenfoldClock clock;
    QtMessageLoop loop(&clock);
    const auto start = Steady::now();
    // Three firings of a 1000 ms timer under the tenfold clock take about 3 × 100 = 300 ms of real
    // time.
    loop.SetTimer(1, 1000);
    int firings = 0;
    loop.Run([&](const WindowMessage&) {
        if (++firings == 3)
            loop.Quit(0);
    });
    const int64_t real = MillisecondsSince(start);
    EXPECT_GE(real, 300);
    EXPECT_LT(real, 2000); // unscaled: 3 s
}

TEST(QtMessageLoop, PumpHandlesPendingPostsOrWaitsOnTheClock) {
    kfw::FakeClock clock(0);
    QtMessageLoop loop(&clock);
    std::vector<uint32_t> seen;
    const auto dispatch = [&](const WindowMessage& message) { seen.push_back(message.message); };
    loop.Post(1, 0, 0);
    loop.Post(2, 0, 0);
    // Pump returns how many messages it dispatched; with two posts pending it handles both in
    // posting order and does not wait, so the fake clock stays at 0.
    EXPECT_EQ(loop.Pump(dispatch, 200), 2);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(clock.TickCount(), 0u);
    // Nothing pending: the wait runs out and counts on the clock.
    EXPECT_EQ(loop.Pump(dispatch, 200), 0);
    EXPECT_EQ(clock.TickCount(), 200u);
}

TEST(QtMessageLoop, PostFromAnotherThreadEndsAPumpsWait) {
    QtMessageLoop loop;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // This post, about 20 ms in, must wake a Pump allowed to wait 10 s; ending within 5 s
        // shows the wait ended on the post and not on its timeout.
        loop.Post(5, 0, 0);
    });
    const auto start = Steady::now();
    std::vector<uint32_t> seen;
    const int handled = loop.Pump([&](const WindowMessage& message) { seen.push_back(message.message); }, 10000);
    poster.join();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(seen, (std::vector<uint32_t>{5}));
    EXPECT_LT(MillisecondsSince(start), 5000);
}

TEST(QtMessageLoop, WatchedPipeCallsBackUntilUnwatched) {
    QtMessageLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    short seen = 0;
    uintptr_t watch = 0;
    // WatchFd returns a handle that Unwatch takes; the callback reads it through a reference, and
    // it is assigned before Run starts, so the callback always sees it.
    watch = loop.WatchFd(fds[0], POLLIN, [&](short revents) {
        seen = revents;
        // Left unread once: reported again.
        if (++calls == 2) {
            char byte;
            EXPECT_EQ(read(fds[0], &byte, 1), 1);
            loop.Unwatch(watch);
            // Unwatching alone would leave Run waiting; the posted message lets the dispatcher
            // quit.
            loop.Post(kQuitNow, 0, 0);
        }
    });
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(write(fds[1], "x", 1), 1);
    });
    loop.Run([&](const WindowMessage& message) {
        if (message.message == kQuitNow)
            loop.Quit(0);
    });
    writer.join();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen, POLLIN);
    // After the unwatch, new data and a 50 ms Pump bring no third call.
    EXPECT_EQ(write(fds[1], "y", 1), 1);
    loop.Pump([](const WindowMessage&) {}, 50);
    EXPECT_EQ(calls, 2);
    close(fds[0]);
    close(fds[1]);
}

// POLLPRI (what a change of /proc/self/mountinfo raises) arrives through
// the exception notifier; TCP urgent data raises it without root.
TEST(QtMessageLoop, PriorityDataIsReportedAsPOLLPRI) {
    QtMessageLoop loop;
    // The loopback listener is bound with port 0, so the kernel picks a free port, read back by
    // getsockname for the connect; accept4 then returns the receiving end.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int sender = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int receiver = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(receiver, 0);

    std::vector<short> reports;
    uintptr_t watch = 0;
    watch = loop.WatchFd(receiver, POLLPRI, [&](short revents) {
        reports.push_back(revents);
        char urgent = 0;
        // Reading the urgent byte with MSG_OOB consumes it; together with the unwatch, the
        // comparison with a one-element vector checks a single report of exactly POLLPRI.
        EXPECT_EQ(recv(receiver, &urgent, 1, MSG_OOB), 1);
        loop.Unwatch(watch);
        loop.Post(kQuitNow, 0, 0);
    });
    QTimer::singleShot(20, [&] { EXPECT_EQ(send(sender, "!", 1, MSG_OOB), 1); });
    // A fallback quit after 5 s ends the run if POLLPRI never arrives, so the expectation fails
    // instead of the test hanging.
    QTimer::singleShot(5000, [&] { loop.Post(kQuitNow, 0, 0); });
    loop.Run([&](const WindowMessage& message) {
        if (message.message == kQuitNow)
            loop.Quit(0);
    });
    EXPECT_EQ(reports, (std::vector<short>{POLLPRI}));
    for (int fd : {listener, sender, receiver}) close(fd);
}

TEST(QtMessageLoop, SendRunsOnTheGuiThreadAndIsDroppedWhenTheLoopEnds) {
    QtMessageLoop loop;
    QThread* guiThread = QCoreApplication::instance()->thread();
    QThread* ranOn = nullptr;
    bool ranBeforeReturn = false;
    std::thread sender([&] {
        bool ran = false;
        // Send blocks the calling thread until the call has run on the GUI thread, so ran is
        // already true when Send returns; the post afterwards ends the loop.
        loop.Send([&] {
            ranOn = QThread::currentThread();
            ran = true;
        });
        ranBeforeReturn = ran;
        loop.Post(kQuitNow, 0, 0);
    });
    loop.Run([&](const WindowMessage& message) {
        if (message.message == kQuitNow)
            loop.Quit(0);
    });
    sender.join();
    EXPECT_TRUE(ranBeforeReturn);
    EXPECT_EQ(ranOn, guiThread);

    // A send still waiting when the loop ends returns without running.
    QtMessageLoop second;
    std::atomic<bool> ran{false};
    std::thread late;
    second.Post(1, 0, 0);
    second.Run([&](const WindowMessage&) {
        // The late sender starts inside the only dispatch; the 50 ms sleep gives it time to begin
        // waiting in Send before Quit ends the loop, and Send must then return without running the
        // call.
        late = std::thread([&] { second.Send([&] { ran = true; }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        second.Quit(0);
    });
    late.join();
    // Processing the leftover events after the loop has ended shows the dropped call was not
    // merely queued for later.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
