// Runs under umockdev-wrapper: the block volumes udev knows a filesystem
// on, with what the updater's mounting of recorder volumes decides by.
#include "platform/linux/UdevBlockVolumes.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kfw {
namespace {

// A recorder (its partition kept from the desktop by the rule), another
// maker's stick whose partition is mounted, and a swap partition.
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

P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdd
N: sdd
E: SUBSYSTEM=block
E: DEVTYPE=disk
E: ID_VENDOR_ID=2c7d
E: ID_MODEL_ID=0250
E: UDISKS_AUTO=0
E: MAJOR=8
E: MINOR=48
A: dev=8:48
A: diskseq=12

P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdd/sdd1
N: sdd1
E: SUBSYSTEM=block
E: DEVTYPE=partition
E: ID_FS_USAGE=filesystem
E: ID_FS_TYPE=vfat
E: UDISKS_AUTO=0
E: MAJOR=8
E: MINOR=49
A: dev=8:49
A: partition=1

P: /devices/pci0000:00/0000:00:14.0/usb2/2-2
N: bus/usb/002/004
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=0781
A: idProduct=5567

P: /devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: /devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host8/target8:0:0/8:0:0:0
E: SUBSYSTEM=scsi
E: DEVTYPE=scsi_device
A: vendor=SanDisk 

P: /devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host8/target8:0:0/8:0:0:0/block/sde
N: sde
E: SUBSYSTEM=block
E: DEVTYPE=disk
E: MAJOR=8
E: MINOR=64
A: dev=8:64
A: diskseq=13

P: /devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host8/target8:0:0/8:0:0:0/block/sde/sde1
N: sde1
E: SUBSYSTEM=block
E: DEVTYPE=partition
E: ID_FS_USAGE=filesystem
E: ID_FS_TYPE=exfat
E: UDISKS_AUTO=1
E: MAJOR=8
E: MINOR=65
A: dev=8:65
A: partition=1

P: /devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host8/target8:0:0/8:0:0:0/block/sde/sde2
N: sde2
E: SUBSYSTEM=block
E: DEVTYPE=partition
E: ID_FS_USAGE=other
E: ID_FS_TYPE=swap
E: MAJOR=8
E: MINOR=66
A: dev=8:66
A: partition=2
)";

TEST(UmockdevBlockVolumes, FilesystemsWithTheirHintIdsVendorAndMount) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
        GTEST_SKIP() << "needs umockdev-wrapper";
    UMockdevTestbed* testbed = umockdev_testbed_new();
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, kTree, &error)) << (error ? error->message : "");

    char mountInfo[] = "/tmp/kfw-mountinfo.XXXXXX";
    const int fd = mkstemp(mountInfo);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(mountInfo) << "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                                "530 22 8:65 / /media/user/STICK rw,nosuid,nodev - exfat /dev/sde1 rw\n";

    // udev's list comes through the preload; the sysfs walk is given the
    // testbed's tree itself, as the program gives it /sys.
    char* sys = umockdev_testbed_get_sys_dir(testbed);
    // The testbed makes no /sys/dev/block links; a real sysfs has one per
    // block device, and the walk starts there.
    const std::string disks = "devices/pci0000:00/0000:00:14.0/usb2/";
    const std::pair<const char*, std::string> links[] = {
        {"8:48", disks + "2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdd"},
        {"8:49", disks + "2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdd/sdd1"},
        {"8:64", disks + "2-2/2-2:1.0/host8/target8:0:0/8:0:0:0/block/sde"},
        {"8:65", disks + "2-2/2-2:1.0/host8/target8:0:0/8:0:0:0/block/sde/sde1"},
        {"8:66", disks + "2-2/2-2:1.0/host8/target8:0:0/8:0:0:0/block/sde/sde2"},
    };
    std::filesystem::create_directories(std::string(sys) + "/dev/block");
    for (const auto& [number, target] : links)
        std::filesystem::create_symlink("../../" + target, std::string(sys) + "/dev/block/" + number);
    std::vector<BlockVolume> volumes = UdevBlockVolumes::List(mountInfo, sys);
    g_free(sys);
    unlink(mountInfo);
    g_object_unref(testbed);

    std::sort(volumes.begin(), volumes.end(),
              [](const BlockVolume& a, const BlockVolume& b) { return a.name < b.name; });
    ASSERT_EQ(volumes.size(), 2u) << "the swap partition and the disks hold no filesystem";
    const BlockVolume& recorder = volumes[0];
    EXPECT_EQ(recorder.name, "sdd1");
    EXPECT_EQ(recorder.major, 8u);
    EXPECT_EQ(recorder.minor, 49u);
    EXPECT_EQ(recorder.diskSequence, 12u) << "the disk's";
    EXPECT_FALSE(recorder.mounted);
    EXPECT_TRUE(recorder.autoMountOff);
    EXPECT_EQ(recorder.usbVendorId, 0x2C7D);
    EXPECT_EQ(recorder.usbProductId, 0x0250);
    EXPECT_EQ(recorder.scsiVendor, "KESTREL");

    const BlockVolume& stick = volumes[1];
    EXPECT_EQ(stick.name, "sde1");
    EXPECT_EQ(stick.diskSequence, 13u);
    EXPECT_TRUE(stick.mounted);
    EXPECT_FALSE(stick.autoMountOff);
    EXPECT_EQ(stick.usbVendorId, 0x0781);
    EXPECT_EQ(stick.scsiVendor, "SanDisk");
}

TEST(UmockdevBlockVolumes, HintReadAsTheDiskManagerReadsIt) {
    EXPECT_FALSE(UdevBlockVolumes::AutoMountOff(nullptr));
    EXPECT_FALSE(UdevBlockVolumes::AutoMountOff("1"));
    EXPECT_FALSE(UdevBlockVolumes::AutoMountOff("True"));
    EXPECT_TRUE(UdevBlockVolumes::AutoMountOff("0"));
    EXPECT_TRUE(UdevBlockVolumes::AutoMountOff("false"));
    EXPECT_TRUE(UdevBlockVolumes::AutoMountOff(""));
}

} // namespace
} // namespace kfw
