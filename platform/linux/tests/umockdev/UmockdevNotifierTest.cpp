// Runs under umockdev-wrapper: uevents of a faked recorder (USB device,
// its interface, its disk and partition) reach the notifier's udev monitor.
#include "platform/console/ConsoleEventLoop.h"
#include "platform/linux/LinuxDeviceNotifier.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kfw {
namespace {

// Sysfs paths of the four devices described in kTree, used as targets for the uevents below.
constexpr const char* kUsb = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1";
constexpr const char* kInterface = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0";
constexpr const char* kDisk =
    "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdd";
constexpr const char* kPartition =
    "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdd/sdd1";

// umockdev's text format: P gives the device path, N the node under /dev, E udev properties and A
// sysfs attributes. So the disk is 8:48 and its partition 8:49.
constexpr const char* kTree = R"(P: /devices/pci0000:00/0000:00:14.0/usb2/2-1
N: bus/usb/002/003
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=2c7d
A: idProduct=0101

P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdd
N: sdd
E: SUBSYSTEM=block
E: DEVTYPE=disk
A: dev=8:48

P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdd/sdd1
N: sdd1
E: SUBSYSTEM=block
E: DEVTYPE=partition
A: dev=8:49
A: partition=1
)";

// Renders a notice as a sign and a class, e.g. an arrival for the Disk class as +disk; any wParam
// other than arrival gives a leading minus.
std::string Describe(const WindowMessage& message) {
    const DeviceTarget target = DecodeDeviceTarget(message.lParam);
    std::string text = message.wParam == kDeviceArrival ? "+" : "-";
    // Volume notices carry no interface class, so they are told apart by kind first.
    if (target.kind == DeviceTargetKind::Volume)
        return text + "volume";
    return text + (target.interfaceClass == DeviceInterfaceClass::UsbDevice     ? "usb"
                   : target.interfaceClass == DeviceInterfaceClass::Disk        ? "disk"
                   : target.interfaceClass == DeviceInterfaceClass::BlockMedium ? "medium"
                                                                                : "other");
}

class UmockdevNotifier : public ::testing::Test {
protected:
    // The skip happens before the testbed exists, which is why TearDown checks for null.
    void SetUp() override {
        const char* preload = std::getenv("LD_PRELOAD");
        if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
            GTEST_SKIP() << "needs umockdev-wrapper";
        m_testbed = umockdev_testbed_new();
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(m_testbed, kTree, &error)) << (error ? error->message : "");
    }
    void TearDown() override {
        if (m_testbed != nullptr)
            g_object_unref(m_testbed);
    }
    // Fires a uevent with the given action for a device path of the testbed.
    void Uevent(const char* device, const char* action) { umockdev_testbed_uevent(m_testbed, device, action); }
    // Pumps until `count` notices came (5 s at most), then a little more.
    std::vector<std::string> Collect(size_t count) {
        std::vector<std::string> seen;
        const auto dispatch = [&](const WindowMessage& message) { seen.push_back(Describe(message)); };
        // Each Pump waits up to 100 ms. The loop ends at count notices or after 5 s. The last 50
        // ms pump catches surplus notices, so each equality check also proves nothing extra
        // arrived.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen.size() < count && std::chrono::steady_clock::now() < giveUp) m_loop.Pump(dispatch, 100);
        m_loop.Pump(dispatch, 50);
        return seen;
    }

    UMockdevTestbed* m_testbed = nullptr;
    ConsoleEventLoop m_loop;
};

TEST_F(UmockdevNotifier, UeventsOfRegisteredClassesBecomeInterfaceNotices) {
    // With no drives and no mountinfo file to read, the udev monitor is the only source of notices
    // here.
    LinuxDeviceNotifier notifier([] { return std::vector<LinuxDrive>{}; },
                                 LinuxDeviceNotifier::Options{"/nonexistent/mountinfo", true});
    ASSERT_NE(notifier.RegisterInterface(DeviceInterfaceClass::UsbDevice), 0u);
    ASSERT_TRUE(notifier.Start(m_loop)) << "the udev monitor alone is something to watch";

    // Only the USB device class is registered, so of these three adds only the first yields a
    // notice.
    Uevent(kUsb, "add");
    Uevent(kInterface, "add");
    Uevent(kDisk, "add"); // disk not registered yet
    EXPECT_EQ(Collect(1), (std::vector<std::string>{"+usb"}));

    // Registering Disk now does not reach back to the earlier disk add, and the nonzero value
    // returned is what UnregisterInterface takes.
    const uintptr_t disk = notifier.RegisterInterface(DeviceInterfaceClass::Disk);
    ASSERT_NE(disk, 0u);
    Uevent(kPartition, "add"); // a partition is no disk
    Uevent(kDisk, "change");
    // The disk's change above is not reported for the Disk class, but its removal is.
    Uevent(kDisk, "remove");
    Uevent(kUsb, "remove");
    EXPECT_EQ(Collect(2), (std::vector<std::string>{"-disk", "-usb"}));

    // After Disk is unregistered and the notifier stopped, neither event may reach the loop;
    // Collect(0) just gives them 50 ms to show up.
    notifier.UnregisterInterface(disk);
    Uevent(kDisk, "add");
    notifier.Stop();
    Uevent(kUsb, "add");
    EXPECT_EQ(Collect(0), std::vector<std::string>{});
}

TEST_F(UmockdevNotifier, DisksPartitionsAndNewMediaAreBlockMediumNotices) {
    LinuxDeviceNotifier notifier([] { return std::vector<LinuxDrive>{}; },
                                 LinuxDeviceNotifier::Options{"/nonexistent/mountinfo", true});
    // BlockMedium covers disks and partitions, not USB devices.
    ASSERT_NE(notifier.RegisterInterface(DeviceInterfaceClass::BlockMedium), 0u);
    ASSERT_TRUE(notifier.Start(m_loop));

    Uevent(kUsb, "add"); // USB devices are not registered
    Uevent(kDisk, "add");
    Uevent(kPartition, "add");
    // udevd's own change after a writer closed the disk, or an unmount: no
    // new medium.
    Uevent(kDisk, "change");
    // One +medium for the disk add and one for the partition add; the plain change adds none,
    // which the closing pump of Collect confirms.
    EXPECT_EQ(Collect(2), (std::vector<std::string>{"+medium", "+medium"}));

    // The kernel's change event of a disk whose medium was changed.
    umockdev_testbed_set_property(m_testbed, kDisk, "DISK_MEDIA_CHANGE", "1");
    // With DISK_MEDIA_CHANGE=1 set, the same change event now counts as a new medium, and the
    // partition's removal is a medium leaving.
    Uevent(kDisk, "change");
    Uevent(kPartition, "remove");
    EXPECT_EQ(Collect(2), (std::vector<std::string>{"+medium", "-medium"}));
}

} // namespace
} // namespace kfw
