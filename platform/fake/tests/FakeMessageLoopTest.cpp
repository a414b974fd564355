#include "platform/fake/FakeMessageLoop.h"
#include "platform/fake/FakeViews.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/tests/MessageLoopContract.h"

#include <gtest/gtest.h>

#include <vector>

namespace kfw {
namespace {

struct FakeLoopMaker {
    static std::unique_ptr<IMessageLoop> Make(FakeClock& clock) { return std::make_unique<FakeMessageLoop>(clock); }
};

constexpr uint32_t kArrival = 0x8001;

// What a wizard's handler does with device arrivals: restart a 300 ms timer
// on each, act once when it fires.
struct Debouncer {
    FakeMessageLoop& loop;
    std::vector<uint64_t> fired;
    void operator()(const WindowMessage& message) {
        if (message.message == kArrival) {
            loop.SetTimer(1, 300);
        } else if (message.message == kWmTimer) {
            loop.KillTimer(1);
            fired.push_back(loop.Clock().TickCount());
        }
    }
};

TEST(FakeMessageLoop, RunForLetsVirtualTimePassFiringTimersAtTheirDeadlines) {
    FakeMessageLoop loop;
    Debouncer debouncer{loop, {}};
    const auto dispatch = [&](const WindowMessage& message) { debouncer(message); };
    loop.Post(kArrival, 0, 0);
    EXPECT_EQ(loop.RunFor(200, dispatch), 1);
    EXPECT_EQ(loop.Clock().TickCount(), 200u);
    loop.Post(kArrival, 0, 0);
    EXPECT_EQ(loop.RunFor(1000, dispatch), 2);
    EXPECT_EQ(debouncer.fired, (std::vector<uint64_t>{500}));
    EXPECT_EQ(loop.Clock().TickCount(), 1200u);
    EXPECT_EQ(loop.TimerCount(), 0u);
    // The loop's waits are the clock's sleeps: 200, then 300 to the firing and the rest.
    EXPECT_EQ(loop.Clock().Sleeps(), (std::vector<uint32_t>{200, 300, 700}));
}

// The clock's sleep hook runs at each virtual moment the loop wakes, so a
// test can make the world change then.
TEST(FakeMessageLoop, SleepHookSeesTheMomentsTheLoopWakes) {
    FakeClock clock;
    FakeMessageLoop loop(clock);
    clock.SetSleepHook([&](uint64_t now, uint32_t) {
        if (now == 200)
            loop.Post(kArrival, 0, 0);
    });
    Debouncer debouncer{loop, {}};
    loop.Post(kArrival, 0, 0);
    loop.SetTimer(2, 200); // a periodic timer of the wizard's own
    loop.RunFor(2000, [&](const WindowMessage& message) {
        if (message.message == kWmTimer && message.wParam == 2)
            return;
        debouncer(message);
    });
    EXPECT_EQ(debouncer.fired, (std::vector<uint64_t>{500}));
}

TEST(FakeMessageLoop, RunWithOnlyTimersForAnHourGivesUp) {
    FakeMessageLoop loop;
    loop.SetTimer(1, 1000);
    int firings = 0;
    EXPECT_EQ(loop.Run([&](const WindowMessage&) { ++firings; }), FakeMessageLoop::kHung);
    EXPECT_EQ(firings, 3600);
}

TEST(FakeMessageLoop, LoopsOfTheViewFactoryRunOnTheTestsClock) {
    FakeClock clock(5000);
    RecordingMessageBox messages;
    FakeViewFactory views(messages);
    views.SetLoopClock(&clock);
    std::unique_ptr<IMessageLoop> loop = views.CreateMessageLoop();
    loop->SetTimer(4, 250);
    std::vector<uint64_t> firings;
    loop->Pump([&](const WindowMessage&) { firings.push_back(clock.TickCount()); }, 1000);
    EXPECT_EQ(firings, (std::vector<uint64_t>{5250}));
}

TEST(FakeMessageLoop, QuitBeforeRunEndsItAtOnce) {
    FakeMessageLoop loop;
    loop.Post(1, 0, 0);
    loop.Quit(3);
    int handled = 0;
    EXPECT_EQ(loop.Run([&](const WindowMessage&) { ++handled; }), 3);
    EXPECT_EQ(handled, 0);
}

} // namespace

namespace loop_contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, MessageLoopContract, FakeLoopMaker);
} // namespace loop_contract

} // namespace kfw
