/*
 * Tests HotplugWarningCloserThread against a fake clock, library loader and window system. The
 * fakes record what the thread did: loads, enumerations, quit requests and sleeps. An osKind of
 * kMe or k2000 makes the thread poll the window list every 10 ms for up to 10 s and ask the first
 * window whose title matches exactly to quit. Any other osKind makes it return 0 without touching
 * anything.
 */
#include "system/HotplugWarningCloser.h"

#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeLibraryLoader.h"
#include "platform/fake/FakeWindowSystem.h"

#include <gtest/gtest.h>

namespace {

using kfw::FakeClock;
using kfw::FakeLibraryLoader;
using kfw::FakeWindowSystem;
using Window = kfw::IWindowSystem::Window;

constexpr uint16_t kMe = 1;
constexpr uint16_t k2000 = 2;

class HotplugWarningCloserTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeLibraryLoader::LibraryContents hotplug;
        hotplug.dialogCaptions["#330"] = "Unsafe Removal of Device";
        hotplug.strings[2261] = "Hardware Removal (2000)";
        hotplug.strings[1261] = "Hardware Removal (Me)";
        libraries_.AddLibrary("HOTPLUG.DLL", hotplug);
    }

    // All calls in one test share the fixture's fakes, so their recorded loads, enumerations, quit
    // requests and ticks add up across calls.
    uint32_t Run(uint16_t osKind) { return HotplugWarningCloserThread({osKind, &clock_, &libraries_, &windows_}); }

    FakeClock clock_;
    FakeLibraryLoader libraries_;
    FakeWindowSystem windows_;
};

TEST_F(HotplugWarningCloserTest, NewerSystemsReturnAtOnceAndLoadNothing) {
    // The loop reuses the fixture's fakes, so the checks after it cover all four calls together:
    // none of them loaded, enumerated, quit or slept.
    for (uint16_t osKind : {0, 3, 4, 5}) {
        windows_.SetWindows({{7, "Unsafe Removal of Device"}});
        EXPECT_EQ(Run(osKind), 0u);
    }
    EXPECT_TRUE(libraries_.Loads().empty());
    EXPECT_EQ(windows_.Enumerations(), 0);
    EXPECT_TRUE(windows_.QuitRequests().empty());
    EXPECT_EQ(clock_.TotalSlept(), 0u);
}

TEST_F(HotplugWarningCloserTest, ClosesTheFirstWindowWithEitherTitle) {
    struct Case {
        uint16_t osKind;
        std::vector<Window> windows;
        uint64_t expectedQuit;
    };
    // Each osKind matches the dialog caption or its own string only. Under k2000, window 1 titled
    // with the Me string is passed over and window 4 is closed; under kMe it is the other way
    // round. Only the first of two equal captions is closed.
    const Case cases[] = {
        {k2000, {{1, "Explorer"}, {2, "Unsafe Removal of Device"}, {3, "Unsafe Removal of Device"}}, 2},
        {k2000, {{1, "Hardware Removal (Me)"}, {4, "Hardware Removal (2000)"}}, 4},
        {kMe, {{5, "Hardware Removal (2000)"}, {6, "Hardware Removal (Me)"}}, 6},
    };
    for (const auto& c : cases) {
        // Fresh fakes per case, so quit requests and sleeps from earlier cases do not carry over.
        FakeWindowSystem windows;
        windows.SetWindows(c.windows);
        FakeClock clock;
        EXPECT_EQ(HotplugWarningCloserThread({c.osKind, &clock, &libraries_, &windows}), 0u);
        EXPECT_EQ(windows.QuitRequests(), std::vector<uint64_t>{c.expectedQuit});
        // One poll, then its 10 ms wait, then the search ends.
        EXPECT_EQ(clock.Sleeps(), std::vector<uint32_t>{10});
    }
}

TEST_F(HotplugWarningCloserTest, WarningThatAppearsLaterIsClosedWhenItShowsUp) {
    windows_.windowsAt = [this] {
        // Polls at ticks 0, 10, …, 2990 see only the desktop. The poll at 3000 finds window 9, and
        // its 10 ms wait gives the final 3010.
        if (clock_.TickCount() < 3000)
            return std::vector<Window>{{1, "Desktop"}};
        return std::vector<Window>{{1, "Desktop"}, {9, "Unsafe Removal of Device"}};
    };
    Run(k2000);
    EXPECT_EQ(windows_.QuitRequests(), std::vector<uint64_t>{9});
    EXPECT_EQ(clock_.TickCount(), 3010u);
}

TEST_F(HotplugWarningCloserTest, TitlesMatchExactlyAndTheSearchGivesUpAfterTenSeconds) {
    // Differing case, a trailing space and an empty title do not match. The search runs its full
    // 10000 ms in 10 ms steps, which makes 1000 enumerations.
    windows_.SetWindows({{1, "unsafe removal of device"}, {2, "Unsafe Removal of Device "}, {3, ""}});
    Run(k2000);
    EXPECT_TRUE(windows_.QuitRequests().empty());
    EXPECT_EQ(clock_.TickCount(), 10000u);
    EXPECT_EQ(windows_.Enumerations(), 1000);
}

TEST_F(HotplugWarningCloserTest, MissingLibraryTextsNeverMatchAnUntitledWindow) {
    FakeLibraryLoader empty; // no HOTPLUG.DLL at all
    windows_.SetWindows({{1, ""}});
    EXPECT_EQ(HotplugWarningCloserThread({kMe, &clock_, &empty, &windows_}), 0u);
    EXPECT_TRUE(windows_.QuitRequests().empty());
    EXPECT_EQ(clock_.TickCount(), 10000u);

    // "KestrelDummy" is the stand-in title, and a window may well carry it.
    FakeClock clock;
    // Fresh clock and window system, so the quit request and ticks checked below come from this
    // call alone.
    FakeWindowSystem windows;
    windows.SetWindows({{8, "KestrelDummy"}});
    HotplugWarningCloserThread({kMe, &clock, &empty, &windows});
    EXPECT_EQ(windows.QuitRequests(), std::vector<uint64_t>{8});
}

} // namespace
