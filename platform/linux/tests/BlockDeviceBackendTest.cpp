// A block device's backend on the fixture machine: the drive type, the USB
// identity, the disk number and the ejection all take the one sysfs walk, so
// they agree about which USB device stands behind a volume.
#include "platform/linux/BlockDeviceBackend.h"
#include "platform/linux/MountTableDriveSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kfw {
namespace {

// Root of the fixture tree; the backend reads its sys and proc subtrees instead of the machine's
// own.
const std::string kHw = std::string(KFW_TEST_FIXTURES) + "/hw";

// Each ejection hook records its step in `calls` and returns 0, so the test can see which steps
// ran, in what order, without touching real devices.
std::shared_ptr<const BlockDeviceEnvironment> FixtureMachine(std::vector<std::string>& calls) {
    BlockDeviceEnvironment environment;
    environment.sysfsRoot = kHw + "/sys";
    environment.procRoot = kHw + "/proc";
    environment.eject.syncFilesystem = [&calls](const std::string& mountPoint) {
        calls.push_back("sync " + mountPoint);
        return 0;
    };
    environment.eject.unmount = [&calls](const std::string& mountPoint) {
        calls.push_back("umount " + mountPoint);
        return 0;
    };
    environment.eject.serviceAvailable = [] { return false; };
    environment.eject.removeUsbDevice = [&calls](const std::string& usb) {
        // Keeps only the tail from the last "/usb" so the expectation does not depend on the full
        // sysfs path of the fixture.
        calls.push_back("remove " + usb.substr(usb.rfind("/usb")));
        return 0;
    };
    return std::make_shared<const BlockDeviceEnvironment>(std::move(environment));
}

TEST(BlockDeviceBackend, TypeIdentityDiskNumberAndEjectionFollowTheSameDevice) {
    std::vector<std::string> calls;
    const auto machine = FixtureMachine(calls);
    struct Case {
        const char* label;
        uint32_t major, minor;
        DriveType type;
        uint16_t vendorId, productId;
        bool ejects;
    } cases[] = {
        {"recorder LUN 0", 8, 17, DriveType::Removable, 0x2c7d, 0x0105, true},
        {"recorder LUN 1", 8, 32, DriveType::Removable, 0x2c7d, 0x0105, true},
        {"USB stick", 8, 49, DriveType::Removable, 0x0951, 0x1666, true},
        {"internal disk", 8, 1, DriveType::Fixed, 0, 0, false},
        {"unknown device", 8, 99, DriveType::NoRootDir, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The mount point plays no part in type, IDs or ejection here; every case shares the one
        // fixture machine.
        const BlockDeviceBackend backend(c.major, c.minor, "/media/user/X", machine);
        // The type is read by the static sysfs reader, and the IDs below by the backend; both must
        // resolve the same device.
        EXPECT_EQ(MountTableDriveSource::TypeFromSysfs(kHw + "/sys", c.major, c.minor), c.type);
        const UsbIds ids = backend.Usb();
        EXPECT_EQ(ids.vendorId, c.vendorId);
        EXPECT_EQ(ids.productId, c.productId);
        // Cleared per case so the check below sees only this ejection's steps.
        calls.clear();
        EXPECT_EQ(backend.Eject(), c.ejects);
        if (c.ejects) {
            ASSERT_FALSE(calls.empty());
            // rfind with position 0 is a prefix test: the last step of an ejection must be
            // removing the USB device.
            EXPECT_EQ(calls.back().rfind("remove /usb", 0), 0u) << calls.back();
        } else {
            // A device with no USB parent neither ejects nor calls any hook.
            EXPECT_TRUE(calls.empty());
        }
    }
    // Both LUNs of the recorder are one USB device, LUN 0 first.
    const BlockDeviceBackend lun0(8, 17, "/media/user/REC A", machine);
    const BlockDeviceBackend lun1(8, 32, "/media/user/CARD", machine);
    // DiskNumber is optional; both LUNs must have one before they are compared.
    ASSERT_TRUE(lun0.DiskNumber() && lun1.DiskNumber());
    EXPECT_LT(*lun0.DiskNumber(), *lun1.DiskNumber());
    // One USB device, yet two identities, so the volume tracker treats the two LUNs as separate
    // volumes.
    EXPECT_NE(lun0.Identity(), lun1.Identity());
}

} // namespace
} // namespace kfw
