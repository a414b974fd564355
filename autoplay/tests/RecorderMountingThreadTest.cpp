/*
 * Runs RecorderMountingThread against fakes that record every call in one Shared block, so the
 * test thread can wait for what the mounting thread has done. The mounter fake hands out the same
 * two USB volumes on every look, and each of its mounts succeeds. The tests expect only the
 * recorder volume to be mounted. They also expect a repeated Start to add no notifier start, and
 * each Start and Stop pair to start and stop the notifier once.
 */
#include "autoplay/linux/RecorderMountingThread.h"
#include "platform/IDeviceNotifier.h"
#include "platform/IDiagnosticLog.h"
#include "platform/IVolumeMounter.h"
#include "platform/linux/LinuxClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The thread's ports, called from the mounting thread and looked at from
// the test's: everything under one mutex, with a signal for each call.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int notifierStarts = 0;
    int notifierStops = 0;
    int looks = 0;
    std::vector<std::string> mounted;
    std::vector<std::string> lines;

    template <typename Predicate>
    bool WaitFor(Predicate done) {
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for with a predicate checks it under the lock before sleeping and after each wake,
        // so a condition already true returns at once. After ten seconds without it the result is
        // false, and the ASSERT fails instead of hanging the test.
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
};

class SharedNotifier : public kfw::IDeviceNotifier {
public:
    explicit SharedNotifier(Shared& shared) : m_shared(shared) {}
    bool Start(kfw::IMessageLoop&) override {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        ++m_shared.notifierStarts;
        m_shared.changed.notify_all();
        return true;
    }
    void Stop() override {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        ++m_shared.notifierStops;
        m_shared.changed.notify_all();
    }
    uintptr_t RegisterInterface(kfw::DeviceInterfaceClass) override { return 1; }
    void UnregisterInterface(uintptr_t) override {}

private:
    Shared& m_shared;
};

class SharedMounter : public kfw::IVolumeMounter {
public:
    explicit SharedMounter(Shared& shared) : m_shared(shared) {}
    // Each call counts as a look, which the second test waits on to know the thread has scanned at
    // least once.
    std::vector<kfw::BlockVolume> Volumes() override {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        ++m_shared.looks;
        m_shared.changed.notify_all();
        kfw::BlockVolume recorder;
        recorder.major = 8;
        recorder.minor = 17;
        recorder.diskSequence = 5;
        recorder.name = "sdb1";
        recorder.autoMountOff = true;
        recorder.usbVendorId = 0x2C7D;
        recorder.usbProductId = 0x0250;
        // The stick is a copy of the recorder with only minor, name and USB IDs changed, so its
        // USB IDs are what must keep sdc1 unmounted.
        kfw::BlockVolume stick = recorder;
        stick.minor = 33;
        stick.name = "sdc1";
        stick.usbVendorId = 0x0781;
        stick.usbProductId = 0x5567;
        return {recorder, stick};
    }
    kfw::MountResult Mount(const kfw::BlockVolume& volume, std::string& detail) override {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        m_shared.mounted.push_back(volume.name);
        m_shared.changed.notify_all();
        detail = "/media/root/" + volume.name;
        return kfw::MountResult::Mounted;
    }

private:
    Shared& m_shared;
};

class SharedLog : public kfw::IDiagnosticLog {
public:
    explicit SharedLog(Shared& shared) : m_shared(shared) {}
    // Unlike the other fakes it does not notify the condition variable, and no test here waits on
    // lines.
    void Write(const std::string& line) override {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        m_shared.lines.push_back(line);
    }

private:
    Shared& m_shared;
};

class RecorderMountingThreadTest : public ::testing::Test {
protected:
    // Shared is declared first so the fakes' references bind to a constructed object. Each test's
    // RecorderMountingThread is a local of the test body, destroyed before these members.
    Shared shared;
    SharedNotifier notifier{shared};
    SharedMounter volumes{shared};
    SharedLog log{shared};
    kfw::LinuxClock clock{1.0};
};

TEST_F(RecorderMountingThreadTest, MountsTheRecorderVolumeItFindsOnItsOwnThreadAndStopsCleanly) {
    RecorderMountingThread mounting(volumes, notifier, log, clock);
    mounting.Start();
    mounting.Start(); // a second start changes nothing
    ASSERT_TRUE(shared.WaitFor([&] { return !shared.mounted.empty(); }));
    mounting.Stop();
    std::lock_guard<std::mutex> lock(shared.mutex);
    EXPECT_EQ(shared.mounted, std::vector<std::string>{"sdb1"}) << "another maker's stick stays the desktop's";
    // One start after two Start calls: the repeated call must not start the notifier again.
    EXPECT_EQ(shared.notifierStarts, 1);
    EXPECT_EQ(shared.notifierStops, 1);
}

TEST_F(RecorderMountingThreadTest, StartsAndStopsAgainAndStopsBeforeItsFirstLook) {
    RecorderMountingThread mounting(volumes, notifier, log, clock);
    mounting.Stop(); // never started: nothing to do
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        mounting.Start();
        // Stopped at once, perhaps before the thread ran at all: it still
        // ends, and a notifier it started is stopped again.
        mounting.Stop();
        std::lock_guard<std::mutex> lock(shared.mutex);
        // Counts equal to the round mean that by the time Stop returns, this cycle's notifier was
        // both started and stopped, however early the stop came.
        EXPECT_EQ(shared.notifierStarts, round);
        EXPECT_EQ(shared.notifierStops, round);
    }
    // Left running on purpose: waiting for a look shows the thread is live when the test body ends
    // and the destructor must stop it.
    mounting.Start();
    ASSERT_TRUE(shared.WaitFor([&] { return shared.looks > 0; }));
    // The destructor stops a running thread.
}

} // namespace
