/*
 * Checks CGetUsbVendorProductId against fake file-system, USB-identity and volume ports. The
 * fixture sets up C: as fixed with USB IDs, E: as removable with IDs and F: as removable without
 * any. The fakes record each USB resolve and each eject, so the tests check both the returned IDs
 * and which drives reached the ports.
 */
#include "device/CGetUsbVendorProductId.h"
#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeUsbIdentity.h"
#include "platform/fake/FakeVolumeControl.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kDriveSize = 1ull << 30;

class UsbIdTest : public ::testing::Test {
protected:
    UsbIdTest() {
        files.AddDrive('C', kfw::DriveType::Fixed, kDriveSize);
        files.AddDrive('E', kfw::DriveType::Removable, kDriveSize);
        files.AddDrive('F', kfw::DriveType::Removable, kDriveSize);
        usb.SetIds("E:", 0x2C7D, 0x0123);
        // Because C: has IDs, a result of 0 for it can come only from the drive-type check.
        usb.SetIds("C:", 0x1111, 0x2222); // a USB disk that calls itself fixed
    }

    kfw::FakeFileSystem files;
    kfw::FakeUsbIdentity usb;
    kfw::FakeClock clock;
    kfw::FakeVolumeControl volumes{clock};
};

TEST_F(UsbIdTest, ConstructionWithADriveResolvesIt) {
    CGetUsbVendorProductId ids(usb, files, "E:");
    EXPECT_EQ(0x2C7D, ids.GetVendorId(""));
    EXPECT_EQ(0x0123, ids.GetProductId(""));
    EXPECT_EQ("E:", ids.GetDrive());
    EXPECT_EQ((std::vector<std::string>{"E:"}), usb.Resolves());
}

TEST_F(UsbIdTest, ANonRemovableDriveHasNoIdsAndIsNotWalked) {
    // Q: is never added to the fake file system; like the fixed C:, it must not reach the USB
    // fake.
    for (const char* drive : {"C:", "Q:"}) {
        SCOPED_TRACE(drive);
        CGetUsbVendorProductId ids(usb, files, drive);
        EXPECT_EQ(0, ids.GetVendorId());
        EXPECT_EQ(0, ids.GetProductId());
    }
    EXPECT_TRUE(usb.Resolves().empty());
}

TEST_F(UsbIdTest, GettersWithANameResolveAnew) {
    CGetUsbVendorProductId ids(usb, files);
    EXPECT_EQ(0, ids.GetVendorId());
    EXPECT_TRUE(usb.Resolves().empty());
    EXPECT_EQ(0x2C7D, ids.GetVendorId("E:"));
    // An unknown removable drive clears what the previous one left.
    EXPECT_EQ(0, ids.GetProductId("F:"));
    // With no name, the getter returns the cached state left by resolving F:, not E:'s IDs.
    EXPECT_EQ(0, ids.GetVendorId());
    ids.Reset();
    EXPECT_EQ("", ids.GetDrive());
}

TEST_F(UsbIdTest, Eject) {
    CGetUsbVendorProductId ids(usb, files, &volumes);
    EXPECT_TRUE(ids.Eject("C:")); // nothing to do for a fixed drive
    EXPECT_TRUE(volumes.Log().empty());
    EXPECT_TRUE(ids.Eject("E:"));
    volumes.SetEjectResult(false);
    EXPECT_FALSE(ids.Eject("E:"));
    // Each eject on E: leaves one log entry, accepted and then refused; the fixed C: leaves none.
    EXPECT_EQ((std::vector<std::string>{"eject E:", "eject E: refused"}), volumes.Log());
}

TEST_F(UsbIdTest, EjectWithoutAVolumePortIsRefused) {
    CGetUsbVendorProductId ids(usb, files);
    EXPECT_TRUE(ids.Eject("C:"));
    // The removable E: hits the null volume port and is refused, while the fixed C: succeeds
    // without any port.
    EXPECT_FALSE(ids.Eject("E:"));
}

} // namespace
