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

#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kPartition =
    "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdj/sdj1";

constexpr const char* kTree = R"(P: /devices/pci0000:00/0000:00:14.0/usb2/2-1
N: bus/usb/002/003
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=2c7d
A: idProduct=0250

P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0
E: SUBSYSTEM=scsi
E: DEVTYPE=scsi_device
A: vendor=KESTREL 

P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdj
N: sdj
E: SUBSYSTEM=block
E: DEVTYPE=disk
E: MAJOR=8
E: MINOR=144
E: UDISKS_AUTO=0
A: dev=8:144
A: diskseq=21

P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdj/sdj1
N: sdj1
E: SUBSYSTEM=block
E: DEVTYPE=partition
E: MAJOR=8
E: MINOR=145
E: UDISKS_AUTO=0
A: dev=8:145
A: partition=1
)";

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
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, kTree, &error)) << (error ? error->message : "");
    // The testbed makes no /sys/dev/block links; a real sysfs has one per
    // block device, and the walk to the USB device starts there.
    char* sys = umockdev_testbed_get_sys_dir(testbed);
    const std::string disk =
        "../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdj";
    std::filesystem::create_directories(std::string(sys) + "/dev/block");
    std::filesystem::create_symlink(disk, std::string(sys) + "/dev/block/8:144");
    std::filesystem::create_symlink(disk + "/sdj1", std::string(sys) + "/dev/block/8:145");
    g_free(sys);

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
    umockdev_testbed_set_property(testbed, kPartition, "ID_FS_USAGE", "filesystem");
    umockdev_testbed_set_property(testbed, kPartition, "ID_FS_TYPE", "vfat");
    umockdev_testbed_uevent(testbed, kPartition, "add");

    const std::vector<std::string> lines = log.WaitForLines(1);
    mounting.Stop();
    g_object_unref(testbed);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "mounted recorder volume sdj1 (USB 2c7d:0250, vendor KESTREL) at /media/root/ARRIVED"});
}

} // namespace
