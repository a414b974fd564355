/*
 * Drives NembraCancelDll against a recording ICancelObjectTable to see when it registers and
 * revokes for each system class. The tests check that a start while registered and a stop while
 * idle succeed without touching the table, and that a refused registration is tried again. They
 * also check that unloading withdraws a standing registration, and that start and stop reach the
 * table only while the shared mutex is held.
 */
#include "autoplay/ICancelObjectTable.h"
#include "autoplay/NembraCancelDll.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace {

// Records what the library announces and withdraws; can refuse announcements
// and checks that every call arrives while the caller holds the lock.
class RecordingCancelTable : public ICancelObjectTable {
public:
    // Without a mutex, or while checkLock is false, the lock is not probed.
    explicit RecordingCancelTable(std::mutex* lockToCheck = nullptr) : m_lockToCheck(lockToCheck) {}

    bool Register(uint32_t flags, uint32_t& cookie) override {
        CheckLockHeld();
        registeredFlags.push_back(flags);
        if (refuse) {
            return false;
        }
        // Cookies start at 0x100 and count up, so a fresh registration (0x101) can be told apart
        // from the first.
        cookie = nextCookie++;
        return true;
    }

    bool Revoke(uint32_t cookie) override {
        CheckLockHeld();
        revokedCookies.push_back(cookie);
        return true;
    }

    bool refuse = false;
    uint32_t nextCookie = 0x100;
    std::vector<uint32_t> registeredFlags;
    std::vector<uint32_t> revokedCookies;
    int callsWithoutLock = 0;

private:
    void CheckLockHeld() {
        if (!m_lockToCheck || !checkLock) {
            return;
        }
        // Asked from another thread: the lock's owner may not probe it itself.
        bool free = std::async(std::launch::async, [this] {
                        if (!m_lockToCheck->try_lock()) {
                            return false;
                        }
                        m_lockToCheck->unlock();
                        return true;
                    }).get();
        if (free) {
            ++callsWithoutLock;
        }
    }

    std::mutex* m_lockToCheck;

public:
    bool checkLock = false;
};

class NembraCancelDllTest : public ::testing::Test {
protected:
    std::mutex lock;
    // The table probes the same mutex that each NembraCancelDll in these tests is given.
    RecordingCancelTable table{&lock};
    // Only its address is used, to check that GetModule returns the pointer ProcessAttach was
    // given.
    int moduleMarker = 0;
};

TEST_F(NembraCancelDllTest, StartRegistersOnceAndStopRevokesThatRegistration) {
    NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(dll.ProcessAttach(&moduleMarker));
    EXPECT_EQ(dll.GetModule(), &moduleMarker);
    EXPECT_TRUE(table.registeredFlags.empty()) << "version 6 waits for a start call";

    // The second and third starts find a registration standing, so the table sees only the first
    // flags, 3.
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
    EXPECT_EQ(dll.StartAutoPlayCancel(1), 1);
    ASSERT_EQ(table.registeredFlags, std::vector<uint32_t>{3});
    EXPECT_EQ(dll.GetCancelProc()->m_bRegistered, 1);
    EXPECT_EQ(dll.GetCancelProc()->m_dwCookie, 0x100u);

    EXPECT_EQ(dll.StopAutoPlayCancel(), 1);
    EXPECT_EQ(table.revokedCookies, std::vector<uint32_t>{0x100});
    EXPECT_EQ(dll.GetCancelProc()->m_bRegistered, 0);

    EXPECT_EQ(dll.StopAutoPlayCancel(), 1) << "stopping with nothing registered still succeeds";
    EXPECT_EQ(table.revokedCookies.size(), 1u);

    // A new start after a stop announces a fresh object.
    EXPECT_EQ(dll.StartAutoPlayCancel(1), 1);
    EXPECT_EQ(table.registeredFlags, (std::vector<uint32_t>{3, 1}));
    // The second registration gets the next cookie, 0x101.
    EXPECT_EQ(dll.GetCancelProc()->m_dwCookie, 0x101u);
}

TEST_F(NembraCancelDllTest, RefusedRegistrationFailsStartAndIsRetriedNextTime) {
    NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    table.refuse = true;
    // A refused start returns 0 and leaves nothing standing, so the following stop succeeds
    // without calling Revoke.
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 0);
    EXPECT_EQ(dll.GetCancelProc()->m_bRegistered, 0);
    EXPECT_EQ(dll.StopAutoPlayCancel(), 1);
    EXPECT_TRUE(table.revokedCookies.empty());

    table.refuse = false;
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
    EXPECT_EQ(table.registeredFlags.size(), 2u);
}

TEST_F(NembraCancelDllTest, Version5RegistersOnLoadSoALaterStartKeepsTheFirstFlags) {
    // Version5 registers with flags 1 inside ProcessAttach, and the later start with flags 3
    // changes nothing.
    NembraCancelDll dll(table, AutoPlaySystemClass::Version5, lock);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    EXPECT_EQ(table.registeredFlags, std::vector<uint32_t>{1});
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
    EXPECT_EQ(table.registeredFlags, std::vector<uint32_t>{1});
}

TEST_F(NembraCancelDllTest, Version5RefusalOnLoadLeavesEveryEntryFailing) {
    table.refuse = true;
    NembraCancelDll dll(table, AutoPlaySystemClass::Version5, lock);
    // The refused registration makes attach fail and leaves no cancel object, so both entries
    // return 0 even after the table accepts again.
    EXPECT_FALSE(dll.ProcessAttach(nullptr));
    EXPECT_EQ(dll.GetCancelProc(), nullptr);
    table.refuse = false;
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 0);
    EXPECT_EQ(dll.StopAutoPlayCancel(), 0);
}

TEST_F(NembraCancelDllTest, OlderSystemsSucceedWithoutRegistering) {
    // On older systems both entries return 1 without touching the table.
    NembraCancelDll dll(table, AutoPlaySystemClass::Older, lock);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
    EXPECT_EQ(dll.StopAutoPlayCancel(), 1);
    EXPECT_TRUE(table.registeredFlags.empty());
    EXPECT_TRUE(table.revokedCookies.empty());
}

TEST_F(NembraCancelDllTest, EntriesFailWithoutSuppressionState) {
    NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 0) << "before the load";
    EXPECT_EQ(dll.StopAutoPlayCancel(), 0);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    dll.ProcessDetach();
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 0) << "after the unload";
    EXPECT_EQ(dll.StopAutoPlayCancel(), 0);
    EXPECT_TRUE(table.registeredFlags.empty());
}

TEST_F(NembraCancelDllTest, UnloadWithdrawsAStandingRegistration) {
    {
        NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
        ASSERT_TRUE(dll.ProcessAttach(nullptr));
        ASSERT_EQ(dll.StartAutoPlayCancel(3), 1);
        dll.ProcessDetach();
        // The first detach revokes cookie 0x100. The second detach and the destructor find nothing
        // registered.
        EXPECT_EQ(table.revokedCookies, std::vector<uint32_t>{0x100});
        dll.ProcessDetach();
    }
    EXPECT_EQ(table.revokedCookies.size(), 1u) << "a second unload or the destructor revokes nothing more";
}

TEST_F(NembraCancelDllTest, StartAndStopReachTheTableOnlyUnderTheLock) {
    NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    // checkLock is set after attach, so only the start and stop calls are probed.
    table.checkLock = true;
    ASSERT_EQ(dll.StartAutoPlayCancel(3), 1);
    ASSERT_EQ(dll.StopAutoPlayCancel(), 1);
    EXPECT_EQ(table.registeredFlags.size(), 1u);
    EXPECT_EQ(table.revokedCookies.size(), 1u);
    EXPECT_EQ(table.callsWithoutLock, 0);
}

} // namespace
