/*
 * Unit tests for the smaller fakes: the virtual clock, named mutexes held elsewhere until a
 * virtual time, the library loader, and the registry. Each test builds its fake directly and
 * drives it through the port interface and the fake's own setup and inspection calls, with no real
 * waiting.
 */
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeLibraryLoader.h"
#include "platform/fake/FakeNamedMutexFactory.h"
#include "platform/fake/FakeRegistry.h"

#include <gtest/gtest.h>

#include <thread>

namespace kfw {
namespace {

TEST(FakeClock, SleepAdvancesVirtualTimeAndRunsTheHook) {
    // Starting at 1000, sleeps of 100, 0 and 250 take the tick count to 1350; the hook sees the
    // time after each sleep, so the zero sleep reports 1100 again.
    FakeClock clock(1000);
    std::vector<uint64_t> seen;
    clock.SetSleepHook([&](uint64_t now, uint32_t) { seen.push_back(now); });
    clock.Sleep(100);
    clock.Sleep(0);
    clock.Sleep(250);
    EXPECT_EQ(clock.TickCount(), 1350u);
    EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{100, 0, 250}));
    EXPECT_EQ(seen, (std::vector<uint64_t>{1100, 1100, 1350}));
    EXPECT_EQ(clock.TotalSlept(), 350u);
}

// Four threads each sleep 1 a thousand times; 4000 ticks and 4000 recorded sleeps show that no
// concurrent sleep is lost.
TEST(FakeClock, SleepsFromSeveralThreadsAllCount) {
    FakeClock clock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                clock.Sleep(1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(clock.TickCount(), 4000u);
    EXPECT_EQ(clock.Sleeps().size(), 4000u);
}

TEST(FakeNamedMutexFactory, NameHeldElsewhereFreesAtItsVirtualTime) {
    FakeClock clock;
    FakeNamedMutexFactory mutexes(&clock);
    // Another holder keeps the name until virtual time 5000; before then, Create reports that the
    // mutex already exists and gives no handle.
    mutexes.HoldElsewhereUntil("VX9_API_MUTEX", 5000);

    int attempts = 0;
    std::unique_ptr<INamedMutex> handle;
    // Polling every 100 from time 0, the attempts at 0, 100, …, 4900 fail (50 of them) and the
    // 51st, at 5000, gets the handle; the cap of 101 keeps the loop finite if the name never
    // frees.
    while (!handle && attempts < 101) {
        NamedMutexResult result = mutexes.Create("VX9_API_MUTEX");
        ++attempts;
        if (!result.handle) {
            EXPECT_TRUE(result.alreadyExisted);
            clock.Sleep(100);
        }
        handle = std::move(result.handle);
    }
    ASSERT_TRUE(handle);
    EXPECT_EQ(attempts, 51);
    EXPECT_EQ(clock.TickCount(), 5000u);

    // Held by this process now.
    EXPECT_TRUE(mutexes.Create("VX9_API_MUTEX").alreadyExisted);
    handle.reset();
    // Releasing the handle frees the name, so the next Create succeeds.
    EXPECT_TRUE(mutexes.Create("VX9_API_MUTEX").handle);

    // FailCreation makes Create return neither a handle nor alreadyExisted, which callers can tell
    // apart from a name that is merely held.
    mutexes.FailCreation("KESTREL-DICTATION");
    const NamedMutexResult failed = mutexes.Create("KESTREL-DICTATION");
    EXPECT_FALSE(failed.handle);
    EXPECT_FALSE(failed.alreadyExisted);
    // 53 calls for this name: the 51 polling attempts, the one while held here, and the one after
    // release; calls for the other name are counted separately.
    EXPECT_EQ(mutexes.CallCount("VX9_API_MUTEX"), 53u);
}

TEST(FakeLibraryLoader, RecordsLoadsAndUnloads) {
    static int marker = 0;
    FakeLibraryLoader loader;
    loader.AddSymbol("C:\\Temp\\KesGloss.dll", "KesGlossInit", &marker);
    {
        // The path differs in case from the one the symbol was added under and still loads.
        auto library = loader.Load("c:\\temp\\KESGLOSS.DLL");
        ASSERT_TRUE(library);
        EXPECT_EQ(library->Resolve("KesGlossInit"), &marker);
        EXPECT_EQ(library->Resolve("Other"), nullptr);
        EXPECT_EQ(loader.LoadedCount(), 1);
    }
    // Destroying the library handle at the end of the block unloads it.
    EXPECT_EQ(loader.LoadedCount(), 0);
    EXPECT_EQ(loader.Unloads().size(), 1u);
    loader.FailLoad("C:\\Temp\\KesGloss.dll");
    EXPECT_FALSE(loader.Load("C:\\Temp\\KesGloss.dll"));
    EXPECT_FALSE(loader.Load(""));
    // Loads counts every attempt, failed ones included: the successful load, the one refused by
    // FailLoad, and the empty path.
    EXPECT_EQ(loader.Loads().size(), 3u);
}

TEST(FakeRegistry, KeysNestAndDeleteOnlyWithoutSubkeys) {
    FakeRegistry registry;
    const std::string appId = "AppID\\{11111111-2222-3333-4444-555555555555}";
    ASSERT_TRUE(registry.CreateKey(RegistryHive::ClassesRoot, appId));
    // Key names match in any case, and CreateKey made the parent AppID along with its child; a key
    // exists only in the hive it was made in.
    EXPECT_TRUE(registry.KeyExists(RegistryHive::ClassesRoot, "appid"));
    EXPECT_FALSE(registry.KeyExists(RegistryHive::LocalMachine, "AppID"));
    ASSERT_TRUE(registry.SetString(RegistryHive::ClassesRoot, appId, "RunAs", "Interactive User"));
    EXPECT_EQ(registry.QueryString(RegistryHive::ClassesRoot, "APPID\\{11111111-2222-3333-4444-555555555555}", "runas"),
              "Interactive User");
    // SetString does not create a key that is missing.
    EXPECT_FALSE(registry.SetString(RegistryHive::ClassesRoot, "AppID\\missing", "x", "y"));

    registry.CreateKey(RegistryHive::ClassesRoot, "AppID x"); // sorts between "AppID" and its children
    // Deleting AppID fails while its child remains, even with "AppID x" sorting between them; once
    // the child is deleted, AppID can go.
    EXPECT_FALSE(registry.DeleteKey(RegistryHive::ClassesRoot, "AppID"));
    EXPECT_TRUE(registry.DeleteKey(RegistryHive::ClassesRoot, appId));
    EXPECT_TRUE(registry.DeleteKey(RegistryHive::ClassesRoot, "AppID"));

    // With changes set to fail, CreateKey returns false and leaves no key behind.
    registry.SetFailChanges(true);
    EXPECT_FALSE(registry.CreateKey(RegistryHive::CurrentUser, "Software"));
    EXPECT_FALSE(registry.KeyExists(RegistryHive::CurrentUser, "Software"));
}

} // namespace
} // namespace kfw
