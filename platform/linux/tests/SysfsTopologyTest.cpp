/*
 * Tests SysfsTopology against a stored sysfs tree. Describe follows a block device number to its
 * whole disk, SCSI generic node and SCSI address, and to the USB device above it where there is
 * one. A disk number is derived from the SCSI address. The parameterised rows cover a recorder's
 * partition and whole disk, its second LUN, a USB stick, and an internal disk with no USB parent.
 */
#include "platform/linux/SysfsTopology.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace kfw {
namespace {

// KFW_TEST_FIXTURES comes from the build; Describe reads this tree as it would read /sys.
const std::string kSys = std::string(KFW_TEST_FIXTURES) + "/hw/sys";

struct DiskCase {
    const char* label;
    uint32_t major, minor;
    bool isPartition;
    const char* diskName;
    const char* sgDevNode;
    uint16_t vendorId, productId;
    uint32_t busNumber, deviceNumber;
    bool removable;
    uint32_t lun;
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.label; }

class SysfsTopologyDisks : public ::testing::TestWithParam<DiskCase> {};

TEST_P(SysfsTopologyDisks, WalksFromBlockNumberToDiskGenericNodeAndUsbDevice) {
    const DiskCase& c = GetParam();
    // The generic node is reported under the given device folder, e.g. /dev/sg2 for sdb.
    const auto disk = SysfsTopology(kSys, "/dev").Describe(c.major, c.minor);
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->isPartition, c.isPartition);
    EXPECT_EQ(disk->diskName, c.diskName);
    EXPECT_EQ(disk->sgDevNode, c.sgDevNode);
    EXPECT_EQ(disk->removableMedium, c.removable);
    ASSERT_TRUE(disk->scsiAddress.has_value());
    EXPECT_EQ(disk->scsiAddress->lun, c.lun);
    // A vendor id of 0 in a row means the disk must have no USB device at all.
    if (c.vendorId == 0) {
        EXPECT_FALSE(disk->usb.has_value());
    } else {
        ASSERT_TRUE(disk->usb.has_value());
        EXPECT_EQ(disk->usb->vendorId, c.vendorId);
        EXPECT_EQ(disk->usb->productId, c.productId);
        EXPECT_EQ(disk->usb->busNumber, c.busNumber);
        EXPECT_EQ(disk->usb->deviceNumber, c.deviceNumber);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, SysfsTopologyDisks,
    ::testing::Values(DiskCase{"RecorderPartition", 8, 17, true, "sdb", "/dev/sg2", 0x2c7d, 0x0105, 1, 5, true, 0},
                      DiskCase{"RecorderWholeDisk", 8, 16, false, "sdb", "/dev/sg2", 0x2c7d, 0x0105, 1, 5, true, 0},
                      DiskCase{"RecorderSecondLunWithoutPartitionTable", 8, 32, false, "sdc", "/dev/sg3", 0x2c7d,
                               0x0105, 1, 5, true, 1},
                      DiskCase{"UsbStick", 8, 49, true, "sdd", "/dev/sg4", 0x0951, 0x1666, 2, 3, true, 0},
                      DiskCase{"InternalSataDisk", 8, 1, true, "sda", "/dev/sg0", 0, 0, 0, 0, false, 0}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(SysfsTopology, OneRecordersLunsShareTheUsbDeviceAndLunZeroHasTheLowerDiskNumber) {
    const SysfsTopology topology(kSys);
    const auto lun0 = topology.Describe(8, 17);
    const auto lun1 = topology.Describe(8, 32);
    const auto stick = topology.Describe(8, 49);
    ASSERT_TRUE(lun0 && lun1 && stick);
    // All three must get a disk number for the comparisons below to mean anything.
    ASSERT_TRUE(lun0->diskNumber && lun1->diskNumber && stick->diskNumber);
    EXPECT_LT(*lun0->diskNumber, *lun1->diskNumber);
    EXPECT_LT(*lun1->diskNumber, 0xFFFFu);
    // Both LUNs of the recorder lie under the same USB device path, and the stick under another.
    EXPECT_EQ(lun0->usb->sysPath, lun1->usb->sysPath);
    EXPECT_NE(lun0->usb->sysPath, stick->usb->sysPath);
    // Distinct disks never share a number.
    EXPECT_NE(*lun0->diskNumber, *stick->diskNumber);
    EXPECT_NE(*lun1->diskNumber, *stick->diskNumber);
}

TEST(SysfsTopology, UnknownBlockNumberOrMissingTreeGivesNothing) {
    // 8:99 is absent from the tree, and a tree root that does not exist yields nothing either.
    EXPECT_FALSE(SysfsTopology(kSys).Describe(8, 99).has_value());
    EXPECT_FALSE(SysfsTopology(kSys + "/nowhere").Describe(8, 17).has_value());
}

TEST(SysfsTopology, DiskNumberRule) {
    // Numbers follow host times 16 plus LUN: 6:0:0:0 gives 96, 6:0:0:1 gives 97, 7:0:0:0 gives
    // 112, and 0:0:0:15 gives 15. A LUN of 16 or more, or a nonzero channel or target, gives no
    // number.
    struct Case {
        ScsiAddress address;
        std::optional<uint32_t> expected;
    } cases[] = {
        {{6, 0, 0, 0}, 96u},          {{6, 0, 0, 1}, 97u},           {{7, 0, 0, 0}, 112u},
        {{0, 0, 0, 15}, 15u},         {{6, 0, 0, 16}, std::nullopt}, // would collide with host 7
        {{6, 0, 1, 0}, std::nullopt},                                // target != 0: not a USB mass-storage address
        {{6, 1, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SysfsTopology::DiskNumberFor(c.address), c.expected)
            << c.address.host << ":" << c.address.channel << ":" << c.address.target << ":" << c.address.lun;
    }
}

TEST(SysfsTopology, ParsesOnlyCompleteScsiAddresses) {
    // Four decimal fields separated by colons, in the order host, channel, target, lun.
    const auto parsed = SysfsTopology::ParseScsiAddress("12:0:3:7");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->host, 12u);
    EXPECT_EQ(parsed->target, 3u);
    // Too few or too many fields, letters, a prefix or an empty field are all rejected.
    EXPECT_EQ(parsed->lun, 7u);
    for (const char* bad : {"", "6:0:0", "6:0:0:0:0", "host6", "6:0:x:0", "6::0:0"})
        EXPECT_FALSE(SysfsTopology::ParseScsiAddress(bad).has_value()) << bad;
}

} // namespace
} // namespace kfw
