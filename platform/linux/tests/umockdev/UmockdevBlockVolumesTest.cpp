// Runs under umockdev-wrapper: the block volumes udev knows a filesystem
// on, with what the updater's mounting of recorder volumes decides by.
#include "platform/linux/UdevBlockVolumes.h"
#include "tests/support/UmockdevUsbDisk.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kfw {
namespace {

// A recorder (its partition kept from the desktop by the rule), another
// maker's stick whose partition is mounted, and a swap partition.
UmockdevUsbDisk Recorder() {
    // Disk sdd with minor 48 and disk sequence 12, so its first partition, sdd1, is 8:49.
    UmockdevUsbDisk recorder = UmockdevUsbDisk::Recorder("sdd", 48, 12);
    // UDISKS_AUTO=0 on the disk and the partition keeps the partition from automatic mounting; the
    // SCSI vendor checked later is not set here.
    recorder.diskProperties = {"ID_VENDOR_ID=2c7d", "ID_MODEL_ID=0250", "UDISKS_AUTO=0"};
    recorder.partitions = {{"ID_FS_USAGE=filesystem", "ID_FS_TYPE=vfat", "UDISKS_AUTO=0"}};
    return recorder;
}

// Disk sde, minor 64, holds an exFAT partition, 8:65, that allows automatic mounting and a swap
// partition whose usage is not filesystem. The SCSI vendor carries a trailing space.
const UmockdevUsbDisk kStick{.port = "2-2",
                             .busDevice = 4,
                             .host = 8,
                             .vendorId = "0781",
                             .productId = "5567",
                             .scsiVendor = "SanDisk ",
                             .disk = "sde",
                             .minor = 64,
                             .diskSequence = 13,
                             .diskProperties = {},
                             .partitions = {{"ID_FS_USAGE=filesystem", "ID_FS_TYPE=exfat", "UDISKS_AUTO=1"},
                                            {"ID_FS_USAGE=other", "ID_FS_TYPE=swap"}}};

TEST(UmockdevBlockVolumes, FilesystemsWithTheirHintIdsVendorAndMount) {
    // umockdev's udev answers only through its preload library, so the test skips without the
    // wrapper.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
        GTEST_SKIP() << "needs umockdev-wrapper";
    UMockdevTestbed* testbed = umockdev_testbed_new();
    GError* error = nullptr;
    ASSERT_TRUE(Recorder().AddTo(testbed, &error)) << (error ? error->message : "");
    ASSERT_TRUE(kStick.AddTo(testbed, &error)) << (error ? error->message : "");

    char mountInfo[] = "/tmp/kfw-mountinfo.XXXXXX";
    // mkstemp only supplies a unique file; the descriptor is closed and the file rewritten through
    // a stream.
    const int fd = mkstemp(mountInfo);
    ASSERT_GE(fd, 0);
    close(fd);
    // Only the second line names a testbed device. 8:65 is sde1, so the stick counts as mounted
    // and the recorder's 8:49 does not.
    std::ofstream(mountInfo) << "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                                "530 22 8:65 / /media/user/STICK rw,nosuid,nodev - exfat /dev/sde1 rw\n";

    // udev's list comes through the preload; the sysfs walk is given the
    // testbed's tree itself, as the program gives it /sys.
    char* sys = umockdev_testbed_get_sys_dir(testbed);
    std::vector<BlockVolume> volumes = UdevBlockVolumes::List(mountInfo, sys);
    g_free(sys);
    unlink(mountInfo);
    // volumes holds its own values, so the testbed can be released before they are checked.
    g_object_unref(testbed);

    // The order List returns is not relied on; sorting by name puts sdd1 before sde1.
    std::sort(volumes.begin(), volumes.end(),
              [](const BlockVolume& a, const BlockVolume& b) { return a.name < b.name; });
    ASSERT_EQ(volumes.size(), 2u) << "the swap partition and the disks hold no filesystem";
    const BlockVolume& recorder = volumes[0];
    EXPECT_EQ(recorder.name, "sdd1");
    EXPECT_EQ(recorder.major, 8u);
    EXPECT_EQ(recorder.minor, 49u);
    // The partition reports its disk's sequence number, 12.
    EXPECT_EQ(recorder.diskSequence, 12u) << "the disk's";
    EXPECT_FALSE(recorder.mounted);
    EXPECT_TRUE(recorder.autoMountOff);
    EXPECT_EQ(recorder.usbVendorId, 0x2C7D);
    EXPECT_EQ(recorder.usbProductId, 0x0250);
    // The vendor string comes from the Recorder factory rather than from the properties set above.
    EXPECT_EQ(recorder.scsiVendor, "KESTREL");

    const BlockVolume& stick = volumes[1];
    EXPECT_EQ(stick.name, "sde1");
    EXPECT_EQ(stick.diskSequence, 13u);
    EXPECT_TRUE(stick.mounted);
    EXPECT_FALSE(stick.autoMountOff);
    EXPECT_EQ(stick.usbVendorId, 0x0781);
    // The trailing space of "SanDisk " has been trimmed.
    EXPECT_EQ(stick.scsiVendor, "SanDisk");
}

TEST(UmockdevBlockVolumes, HintReadAsTheDiskManagerReadsIt) {
    // Only a present value of 0 or false, in lower case, or an empty value turns automatic
    // mounting off; a missing value, 1 and True leave it on.
    EXPECT_FALSE(UdevBlockVolumes::AutoMountOff(nullptr));
    EXPECT_FALSE(UdevBlockVolumes::AutoMountOff("1"));
    EXPECT_FALSE(UdevBlockVolumes::AutoMountOff("True"));
    EXPECT_TRUE(UdevBlockVolumes::AutoMountOff("0"));
    EXPECT_TRUE(UdevBlockVolumes::AutoMountOff("false"));
    EXPECT_TRUE(UdevBlockVolumes::AutoMountOff(""));
}

} // namespace
} // namespace kfw
