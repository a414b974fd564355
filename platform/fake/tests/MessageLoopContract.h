/*
 * A gtest typed-test suite that any IMessageLoop implementation joins by supplying a maker. The
 * fixture starts a FakeClock at 1000 and hands it to the maker, so timer deadlines are checked in
 * virtual time, measured by Elapsed from that start. Tests drive the loop from the test thread
 * through Run and Pump with a dispatch lambda, and from helper threads through Post and Send. The
 * descriptor tests use real pipes and a loopback TCP pair, with short real sleeps on writer
 * threads so the loop blocks first, and every Run here ends by a Quit from inside a dispatch.
 */
#pragma once
// What every message loop must do with timers, sends, watched descriptors
// and Pump, checked on the virtual clock. A test program instantiates it for
// its loop with a maker: `static std::unique_ptr<IMessageLoop> Make(FakeClock&)`.
#include "platform/IMessageLoop.h"
#include "platform/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace kfw::loop_contract {

// Message numbers the tests post for themselves; the burst test adds 0x10 or 0x11 to kArrival to
// tell its two workers apart.
inline constexpr uint32_t kArrival = 0x8001;
inline constexpr uint32_t kQuitNow = 0x8002;
// Timer ids: kDebounce for the timer under test, kScript for the timer that ends the run, and
// kScript + i for the timer that posts arrival i.
inline constexpr uintptr_t kDebounce = 1;
inline constexpr uintptr_t kScript = 100;

// One timer firing: its id and the virtual time since the fixture's start; operator<< lets gtest
// print a mismatch readably.
struct Firing {
    uintptr_t id;
    uint64_t at;
    bool operator==(const Firing&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Firing& firing) {
    return out << "timer " << firing.id << " at " << firing.at;
}

template <typename Maker>
class MessageLoopContract : public ::testing::Test {
protected:
    // m_clock is declared before m_loop, so it is constructed first and still exists when the
    // maker receives it, and it outlives the loop on destruction.
    MessageLoopContract() : m_clock(1000), m_loop(Maker::Make(m_clock)) {}
    // Time since the fixture's start of 1000, so a timer set for 300 fires at Elapsed 300.
    uint64_t Elapsed() { return m_clock.TickCount() - 1000; }

    FakeClock m_clock;
    std::unique_ptr<IMessageLoop> m_loop;
};

TYPED_TEST_SUITE_P(MessageLoopContract);

TYPED_TEST_P(MessageLoopContract, TimersFireAtTheirDeadlinesInOrderUntilKilled) {
    IMessageLoop& loop = *this->m_loop;
    // Timer 1 repeats every 300, and timer 2 is killed on its first firing at 500: firings at 300,
    // 500, 600, 900 and 1200, and the fifth one quits.
    loop.SetTimer(1, 300);
    loop.SetTimer(2, 500);
    std::vector<Firing> firings;
    const int result = loop.Run([&](const WindowMessage& message) {
        // An ASSERT inside the lambda returns only from the lambda, not from the test; no messages
        // other than timers are posted here.
        ASSERT_EQ(message.message, kWmTimer);
        firings.push_back(Firing{message.wParam, this->Elapsed()});
        if (message.wParam == 2)
            loop.KillTimer(2);
        if (firings.size() == 5)
            loop.Quit(42);
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(firings, (std::vector<Firing>{{1, 300}, {2, 500}, {1, 600}, {1, 900}, {1, 1200}}));
}

// A handler that restarts a timer on every arrival fires once, a period
// after the last arrival that came within the period.
TYPED_TEST_P(MessageLoopContract, SettingATimerAgainRestartsItsPeriod) {
    struct Case {
        std::vector<uint64_t> arrivals;
        std::vector<uint64_t> firings;
    };
    // Arrivals at 0 and 200 give one firing 300 after 200; with 0 and 400 the first period ends at
    // 300, before the second arrival, so both fire; with 0 and 299, one firing at 599 shows a
    // restart just inside the period.
    const Case cases[] = {
        {{0, 200}, {500}},
        {{0, 200, 400}, {700}},
        {{0, 400}, {300, 700}},
        {{0, 299}, {599}},
    };
    for (const Case& c : cases) {
        // Each case gets its own clock from 0 and its own loop, so firing times are read directly
        // from TickCount.
        FakeClock clock(0);
        std::unique_ptr<IMessageLoop> owned = TypeParam::Make(clock);
        IMessageLoop& loop = *owned;
        // Arrivals after the first are posted by a script timer per arrival.
        loop.Post(kArrival, 0, 0);
        for (size_t i = 1; i < c.arrivals.size(); ++i) loop.SetTimer(kScript + i, static_cast<uint32_t>(c.arrivals[i]));
        // Timer kScript at 3000 quits the run after every arrival and firing; its id differs from
        // every kScript + i.
        loop.SetTimer(kScript, 3000);
        std::vector<uint64_t> firings;
        loop.Run([&](const WindowMessage& message) {
            if (message.message == kArrival) {
                loop.SetTimer(kDebounce, 300);
            } else if (message.wParam == kDebounce) {
                loop.KillTimer(kDebounce);
                firings.push_back(clock.TickCount());
            } else if (message.wParam == kScript) {
                loop.Quit(0);
            } else {
                // Each script timer fires once: it is killed, then an arrival is posted at its
                // deadline.
                loop.KillTimer(message.wParam);
                loop.Post(kArrival, 0, 0);
            }
        });
        EXPECT_EQ(firings, c.firings) << "arrivals " << ::testing::PrintToString(c.arrivals);
    }
}

TYPED_TEST_P(MessageLoopContract, PumpHandlesWhatIsPendingWithoutWaiting) {
    IMessageLoop& loop = *this->m_loop;
    loop.SetTimer(7, 100);
    // Advancing the clock while the loop is not running leaves timer 7 overdue by 50 when the pump
    // starts.
    this->m_clock.Advance(150);
    loop.Post(1, 10, 0);
    loop.Post(2, 20, 0);
    std::vector<WindowMessage> seen;
    const auto dispatch = [&](const WindowMessage& message) { seen.push_back(message); };
    // Pump delivers the posted messages in posting order before the overdue timer and returns
    // their count without waiting, as Elapsed stays 150.
    EXPECT_EQ(loop.Pump(dispatch, 200), 3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, 1u);
    EXPECT_EQ(seen[1].message, 2u);
    EXPECT_EQ(seen[2].message, kWmTimer);
    EXPECT_EQ(seen[2].wParam, 7u);
    EXPECT_EQ(this->Elapsed(), 150u);
    loop.KillTimer(7);
    // A message its handler posts is left for the next pump.
    loop.Post(3, 0, 0);
    const auto repost = [&](const WindowMessage& message) {
        seen.push_back(message);
        loop.Post(4, 0, 0);
    };
    // Pump handles only what was pending on entry; message 4, posted by the handler, stays queued.
    EXPECT_EQ(loop.Pump(repost, 0), 1);
    EXPECT_EQ(seen.back().message, 3u);
    EXPECT_EQ(loop.Pump(dispatch, 0), 1);
    EXPECT_EQ(seen.back().message, 4u);
}

TYPED_TEST_P(MessageLoopContract, PumpWaitsUntilTheNextDeadlineAtMostMaxWait) {
    IMessageLoop& loop = *this->m_loop;
    int handled = 0;
    const auto dispatch = [&](const WindowMessage&) { ++handled; };
    // With nothing pending or due, Pump waits the full maxWait of 200 and returns 0.
    EXPECT_EQ(loop.Pump(dispatch, 200), 0);
    EXPECT_EQ(this->Elapsed(), 200u);
    loop.SetTimer(3, 50);
    // Timer 3 is due 50 later, so the pump waits 50 instead of 200, handles it, and returns 1 at
    // 250.
    EXPECT_EQ(loop.Pump(dispatch, 200), 1);
    EXPECT_EQ(this->Elapsed(), 250u);
    // Timer 3 is still set, with its next deadline at 300, 50 away; a maxWait of 20 ends first,
    // with no firing, at 270.
    EXPECT_EQ(loop.Pump(dispatch, 20), 0);
    EXPECT_EQ(this->Elapsed(), 270u);
    EXPECT_EQ(handled, 1);
}

TYPED_TEST_P(MessageLoopContract, QuitFromAPumpedMessageEndsTheRunAroundIt) {
    IMessageLoop& loop = *this->m_loop;
    loop.Post(1, 0, 0);
    std::vector<uint32_t> order;
    const int result = loop.Run([&](const WindowMessage& message) {
        order.push_back(message.message);
        // Message 3 is never handled: Quit from the inner pump ends both that pump, which returns
        // after one message, and the outer Run with 5.
        if (message.message == 1) {
            loop.Post(2, 0, 0);
            loop.Post(3, 0, 0);
            // Like a copy that pumps while it works: message 2 quits.
            EXPECT_EQ(loop.Pump(
                          [&](const WindowMessage& inner) {
                              order.push_back(inner.message);
                              if (inner.message == 2)
                                  loop.Quit(5);
                          },
                          200),
                      1);
        }
    });
    EXPECT_EQ(result, 5);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2}));
}

TYPED_TEST_P(MessageLoopContract, SendRunsOnTheLoopsThreadAndReturnsAfterIt) {
    IMessageLoop& loop = *this->m_loop;
    // Run is called on the test thread, so this is the loop's thread.
    const std::thread::id loopThread = std::this_thread::get_id();
    std::thread::id ranOn;
    bool ranBeforeReturn = false;
    std::thread sender([&] {
        bool ran = false;
        loop.Send([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
        // Send must not return before its call has run, so ran is already true here.
        ranBeforeReturn = ran;
        // Posted after Send returns, so the quit can only arrive after the sent call has run.
        loop.Post(kQuitNow, 0, 0);
    });
    loop.Run([&](const WindowMessage& message) {
        if (message.message == kQuitNow)
            loop.Quit(0);
    });
    sender.join();
    EXPECT_TRUE(ranBeforeReturn);
    EXPECT_EQ(ranOn, loopThread);

    // On the loop's own thread it runs at once.
    bool direct = false;
    // On the loop's thread, even after Run has returned, Send runs the call immediately.
    loop.Send([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TYPED_TEST_P(MessageLoopContract, BurstsOfPostsAndSendsFromOtherThreadsAllArriveInOrder) {
    // Two workers post as a copy does (a message for every chunk of every
    // file) and send now and then; the loop must see every one of them, in
    // each worker's order, however the wake-ups fall.
    IMessageLoop& loop = *this->m_loop;
    // 2000 posts per worker, with a send at i = 0, 500, 1000 and 1500: four per worker, eight in
    // all.
    constexpr int kPosts = 2000;
    std::vector<uintptr_t> seen[2];
    std::atomic<int> sends{0};
    auto worker = [&](uint32_t which) {
        for (int i = 0; i < kPosts; ++i) {
            loop.Post(kArrival + 0x10 + which, static_cast<uintptr_t>(i), 0);
            if (i % 500 == 0)
                loop.Send([&] { ++sends; });
        }
    };
    std::thread first(worker, 0);
    std::thread second(worker, 1);
    // Posting the quit only after both workers are joined makes it the last message, so the
    // handler sees every post first.
    std::thread closer([&] {
        first.join();
        second.join();
        loop.Post(kQuitNow, 0, 0);
    });
    // The message number minus kArrival + 0x10 gives 0 or 1, the index of the worker that posted
    // it.
    loop.Run([&](const WindowMessage& message) {
        if (message.message == kQuitNow)
            loop.Quit(0);
        else
            seen[message.message - kArrival - 0x10].push_back(message.wParam);
    });
    closer.join();
    for (const std::vector<uintptr_t>& posts : seen) {
        ASSERT_EQ(posts.size(), static_cast<size_t>(kPosts));
        // Each worker's wParams must arrive as 0, 1, 2, … with none missing or reordered, though
        // messages from the two workers may interleave.
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(posts[static_cast<size_t>(i)], static_cast<uintptr_t>(i));
    }
    // Each Send blocks its worker until the call runs, so all eight have run before the workers
    // finish and before the quit is posted.
    EXPECT_EQ(sends.load(), 8);
}

TYPED_TEST_P(MessageLoopContract, SendWaitingWhenTheLoopEndsIsDropped) {
    IMessageLoop& loop = *this->m_loop;
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::thread sender;
    loop.Post(1, 0, 0);
    loop.Run([&](const WindowMessage&) {
        // The sender's Send blocks, waiting for the loop, while this handler is still running, so
        // its call is pending when Quit ends the loop.
        sender = std::thread([&] {
            loop.Send([&] { ran = true; });
            returned = true;
        });
        // Give the sender time to queue its call, then end the loop with it pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.Quit(0);
    });
    // The join returns only if the pending Send was released when the loop ended; returned being
    // true and ran false show that it was released and its call dropped.
    sender.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(ran);
    // After the end a send returns at once without running.
    std::thread late([&] { loop.Send([&] { ran = true; }); });
    late.join();
    EXPECT_FALSE(ran);
}

TYPED_TEST_P(MessageLoopContract, WatchedDescriptorIsReportedUntilReadAndUnwatchStopsIt) {
    IMessageLoop& loop = *this->m_loop;
    int first[2];
    int second[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    std::vector<std::string> calls;
    uintptr_t secondWatch = 0;
    int firstCalls = 0;
    uintptr_t firstWatch = 0;
    // The callback reads one byte only on its second call, so after the first call the pipe is
    // still readable and must be reported again.
    firstWatch = loop.WatchFd(first[0], POLLIN, [&](short revents) {
        calls.push_back("first");
        EXPECT_NE(revents & POLLIN, 0);
        // Left unread once: reported again, as poll would.
        if (++firstCalls == 2) {
            char byte;
            EXPECT_EQ(read(first[0], &byte, 1), 1);
            // Both watches are removed from inside a callback, and posting kQuitNow ends the Run
            // through the dispatch.
            loop.Unwatch(firstWatch);
            loop.Unwatch(secondWatch);
            loop.Post(kQuitNow, 0, 0);
        }
    });
    secondWatch = loop.WatchFd(second[0], POLLIN, [&](short) { calls.push_back("second"); });
    // Watch ids are nonzero and distinct, so 0 can stand for no watch.
    EXPECT_NE(firstWatch, 0u);
    EXPECT_NE(secondWatch, firstWatch);
    // The real 20 ms delay lets the loop block in Run before data arrives; the second pipe gets no
    // data during Run, so "second" never appears.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(write(first[1], "x", 1), 1);
    });
    loop.Run([&](const WindowMessage& message) {
        if (message.message == kQuitNow)
            loop.Quit(0);
    });
    writer.join();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first"}));
    // Unwatched: a ready descriptor no longer calls back.
    EXPECT_EQ(write(second[1], "y", 1), 1);
    EXPECT_EQ(write(first[1], "z", 1), 1);
    // A zero-wait pump would have reported both ready descriptors if they were still watched;
    // calls stays at 2.
    loop.Pump([](const WindowMessage&) {}, 0);
    EXPECT_EQ(calls.size(), 2u);
    for (int fd : {first[0], first[1], second[0], second[1]}) close(fd);
}

// POLLPRI is what a change of the mount table raises; TCP urgent data
// raises it too, without root.
TYPED_TEST_P(MessageLoopContract, PriorityDataIsReportedAsPOLLPRI) {
    IMessageLoop& loop = *this->m_loop;
    // A loopback listener bound to port 0 gets a free port, which getsockname reads back for the
    // connect.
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
    // Only POLLPRI is watched; reading the urgent byte with MSG_OOB clears the condition, and the
    // watch is removed so it is reported just once.
    watch = loop.WatchFd(receiver, POLLPRI, [&](short revents) {
        reports.push_back(revents);
        char urgent = 0;
        EXPECT_EQ(recv(receiver, &urgent, 1, MSG_OOB), 1);
        EXPECT_EQ(urgent, '!');
        loop.Unwatch(watch);
        loop.Post(kQuitNow, 0, 0);
    });
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // One byte sent with MSG_OOB becomes TCP urgent data, which raises POLLPRI on the
        // receiving socket.
        EXPECT_EQ(send(sender, "!", 1, MSG_OOB), 1);
    });
    loop.Run([&](const WindowMessage& message) {
        if (message.message == kQuitNow)
            loop.Quit(0);
    });
    writer.join();
    // Exactly one report, with POLLPRI set in its revents.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0] & POLLPRI, 0);
    for (int fd : {listener, sender, receiver}) close(fd);
}

// Every test above must be named here for a maker's instantiation to run it.
REGISTER_TYPED_TEST_SUITE_P(MessageLoopContract, TimersFireAtTheirDeadlinesInOrderUntilKilled,
                            SettingATimerAgainRestartsItsPeriod, PumpHandlesWhatIsPendingWithoutWaiting,
                            PumpWaitsUntilTheNextDeadlineAtMostMaxWait, QuitFromAPumpedMessageEndsTheRunAroundIt,
                            SendRunsOnTheLoopsThreadAndReturnsAfterIt,
                            BurstsOfPostsAndSendsFromOtherThreadsAllArriveInOrder, SendWaitingWhenTheLoopEndsIsDropped,
                            WatchedDescriptorIsReportedUntilReadAndUnwatchStopsIt, PriorityDataIsReportedAsPOLLPRI);

} // namespace kfw::loop_contract
