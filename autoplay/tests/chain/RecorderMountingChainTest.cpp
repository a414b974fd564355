// The whole road from a recorder volume's arrival to the disk manager's
// mount, with the library's own parts: a partition of a faked recorder
// arrives (umockdev's udev tree and uevent), the notifier's udev monitor sees
// it, the mounting thread lists it through libudev and asks udisks2 (the
// mock on a private system bus) to mount the block with its device number.
// Runs as `run-with-udisks-mock.py --expect block_devices/sdj1:Mount
// umockdev-wrapper <this>`, which also checks the mock got exactly that.
#include "autoplay/linux/RecorderMountingThread.h"
#include "platform/IDiagnosticLog.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxDeviceNotifier.h"
#include "platform/linux/SdBusLibrary.h"
#include "platform/linux/UdisksVolumeMounter.h"
#include "tests/support/UmockdevUsbDisk.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

UmockdevUsbDisk Recorder() {
    UmockdevUsbDisk recorder = UmockdevUsbDisk::Recorder("sdj", 144, 21);
    recorder.diskProperties = {"UDISKS_AUTO=0"};
    recorder.partitions = {{"UDISKS_AUTO=0"}};
    return recorder;
}

// The machine's volumes as the adapter lists them; tells the test when the
// mounting thread has had its first look, so that the volume demonstrably
// arrives after it.
class ObservedVolumes : public kfw::IVolumeMounter {
public:
    explicit ObservedVolumes(kfw::IVolumeMounter& inner) : m_inner(inner) {}
    std::vector<kfw::BlockVolume> Volumes() override {
        auto volumes = m_inner.Volumes();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_looks;
        m_changed.notify_all();
        return volumes;
    }
    kfw::MountResult Mount(const kfw::BlockVolume& volume, std::string& detail) override {
        return m_inner.Mount(volume, detail);
    }
    bool WaitForFirstLook() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_looks > 0; });
    }

private:
    kfw::IVolumeMounter& m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_looks = 0;
};

class WaitingLog : public kfw::IDiagnosticLog {
public:
    void Write(const std::string& line) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    }
    std::vector<std::string> WaitForLines(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_lines.size() >= count; });
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

TEST(RecorderMountingChain, RecorderVolumeArrivingWhileTheRuleStandsIsMountedThroughTheDiskManager) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
        GTEST_SKIP() << "needs umockdev-wrapper";
    ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr) << "needs the udisks2 mock's bus";
    UMockdevTestbed* testbed = umockdev_testbed_new();
    GError* error = nullptr;
    const UmockdevUsbDisk recorder = Recorder();
    ASSERT_TRUE(recorder.AddTo(testbed, &error)) << (error ? error->message : "");
    const std::string partition = "/sys" + recorder.BlockPath(1);

    const kfw::SdBusLibrary bus;
    kfw::UdisksVolumeMounter machine(bus, "/nonexistent/mountinfo");
    ObservedVolumes volumes(machine);
    kfw::LinuxDeviceNotifier notifier([] { return std::vector<kfw::LinuxDrive>{}; },
                                      kfw::LinuxDeviceNotifier::Options{"", true});
    WaitingLog log;
    kfw::LinuxClock clock(1.0);
    RecorderMountingThread mounting(volumes, notifier, log, clock);
    mounting.Start();
    ASSERT_TRUE(volumes.WaitForFirstLook());

    // blkid has found the filesystem: udev's event for the partition.
    umockdev_testbed_set_property(testbed, partition.c_str(), "ID_FS_USAGE", "filesystem");
    umockdev_testbed_set_property(testbed, partition.c_str(), "ID_FS_TYPE", "vfat");
    umockdev_testbed_uevent(testbed, partition.c_str(), "add");

    const std::vector<std::string> lines = log.WaitForLines(1);
    mounting.Stop();
    g_object_unref(testbed);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "mounted recorder volume sdj1 (USB 2c7d:0250, vendor KESTREL) at /media/root/ARRIVED"});
}

} // namespace
