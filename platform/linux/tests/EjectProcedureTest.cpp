/*
 * Tests the removal of a USB storage device by EjectProcedure, which reads the fixture's sysfs and
 * proc trees under kHw and acts through an EjectOperations table. FakeSystem fills that table with
 * callbacks that log every call except the service-availability check, and that answer as each
 * test sets them. The tests check the order of calls on two paths: without the disk manager, each
 * mounted volume of the device is synced and unmounted, then the USB device is removed; with it,
 * the manager unmounts each block device and then powers the disk off. An outcome table and a disk
 * with no USB parent cover the failures, and the last test checks how LinuxVolumeControl::Eject
 * routes a drive letter to its backend.
 */
#include "platform/linux/EjectProcedure.h"
#include "platform/linux/LinuxVolumeControl.h"
#include "platform/linux/tests/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace kfw {
namespace {

// The root holds both a sys and a proc subtree, and every EjectProcedure here is handed the two of
// them.
const std::string kHw = std::string(KFW_TEST_FIXTURES) + "/hw";

// Records the system calls a removal makes and answers them as told.
struct FakeSystem {
    std::vector<std::string> calls;
    // Maps a mount point to the errno its unmount returns; a mount point that is not listed
    // unmounts with 0.
    std::map<std::string, int> unmountErrors;
    // The disk manager: not running, or running and answering as told.
    bool serviceRuns = false;
    std::map<std::string, bool> serviceUnmounts; // block -> refused when false
    bool servicePowersOff = true;
    int removeError = 0;

    // The lambdas capture this, so the FakeSystem must outlive the returned operations and any
    // procedure that holds them; each test keeps both in one scope.
    EjectOperations Operations() {
        EjectOperations ops;
        ops.syncFilesystem = [this](const std::string& mp) {
            calls.push_back("sync " + mp);
            return 0;
        };
        ops.unmount = [this](const std::string& mp) {
            calls.push_back("umount " + mp);
            auto it = unmountErrors.find(mp);
            return it == unmountErrors.end() ? 0 : it->second;
        };
        ops.serviceAvailable = [this] { return serviceRuns; };
        ops.unmountByService = [this](const std::string& block) {
            calls.push_back("service umount " + block);
            auto it = serviceUnmounts.find(block);
            // A block device with no entry counts as unmounted, so a row only has to list the
            // refusals.
            return it == serviceUnmounts.end() || it->second;
        };
        ops.powerOffByService = [this](const std::string& disk) {
            calls.push_back("service poweroff " + disk);
            return servicePowersOff;
        };
        ops.removeUsbDevice = [this](const std::string& usb) {
            // Keeps only the part from the last "/usb" on, so the expected strings do not depend
            // on the sysfs path in front of it; for example, ".../usb1/1-2" is logged as
            // "/usb1/1-2".
            calls.push_back("remove " + usb.substr(usb.rfind("/usb")));
            return removeError;
        };
        return ops;
    }
};

// The recorder's first volume in the fixture: /media/user/REC A on 8:17.
constexpr uint32_t kRecMajor = 8;
constexpr uint32_t kRecMinor = 17;

// Device 8:17 also carries the CARD volume, so both volumes are synced and then unmounted, each
// one in turn, before the single removal at the end.
TEST(EjectProcedure, UnmountsEveryVolumeOfTheDeviceThenRemovesIt) {
    FakeSystem system;
    EXPECT_TRUE(EjectProcedure(system.Operations(), kHw + "/sys", kHw + "/proc").Run(kRecMajor, kRecMinor));
    // The card LUN of the same recorder goes too; the USB stick stays.
    const std::vector<std::string> expected = {
        "sync /media/user/REC A",  "umount /media/user/REC A", "sync /media/user/CARD",
        "umount /media/user/CARD", "remove /usb1/1-2",
    };
    // Comparing the whole vector also proves that nothing else was called: with serviceRuns false,
    // no service call may appear.
    EXPECT_EQ(system.calls, expected);
}

TEST(EjectProcedure, TheDiskManagerUnmountsAndPowersOffWhenItRuns) {
    FakeSystem system;
    // With the manager running, the sysfs removal is never used; the power-off takes its place and
    // names the disk (sdb), not the partition (sdb1).
    system.serviceRuns = true;
    EXPECT_TRUE(EjectProcedure(system.Operations(), kHw + "/sys", kHw + "/proc").Run(kRecMajor, kRecMinor));
    // Its unmount is asked for each block device; nothing goes through sysfs.
    const std::vector<std::string> expected = {
        "sync /media/user/REC A", "service umount sdb1",  "sync /media/user/CARD",
        "service umount sdc",     "service poweroff sdb",
    };
    EXPECT_EQ(system.calls, expected);
}

// Each row sets the fake's answers and gives the expected result of Run together with the last
// logged call, which shows where the procedure stopped. For example, EBUSY on CARD ends the run at
// that unmount with false and no removal, while EINVAL on CARD is taken as already unmounted, so
// the removal still happens and Run returns true.
TEST(EjectProcedure, OutcomeTable) {
    struct Case {
        const char* label;
        std::map<std::string, int> unmountErrors;
        bool serviceRuns;
        std::map<std::string, bool> serviceUnmounts;
        bool servicePowersOff;
        int removeError;
        bool expected;
        const char* lastCall;
    } cases[] = {
        {"service powers off", {}, true, {}, true, 0, true, "service poweroff sdb"},
        {"service refuses power-off", {}, true, {}, false, 0, false, "service poweroff sdb"},
        {"service cannot unmount the card", {}, true, {{"sdc", false}}, true, 0, false, "service umount sdc"},
        {"card still busy", {{"/media/user/CARD", EBUSY}}, false, {}, true, 0, false, "umount /media/user/CARD"},
        {"card already gone", {{"/media/user/CARD", EINVAL}}, false, {}, true, 0, true, "remove /usb1/1-2"},
        {"not allowed to unmount",
         {{"/media/user/REC A", EPERM}},
         false,
         {},
         true,
         0,
         false,
         "umount /media/user/REC A"},
        {"remove refused", {}, false, {}, true, EACCES, false, "remove /usb1/1-2"},
    };
    // A fresh FakeSystem for each row keeps logged calls and answers from leaking between rows.
    for (const Case& c : cases) {
        FakeSystem system;
        system.unmountErrors = c.unmountErrors;
        system.serviceRuns = c.serviceRuns;
        system.serviceUnmounts = c.serviceUnmounts;
        system.servicePowersOff = c.servicePowersOff;
        system.removeError = c.removeError;
        EXPECT_EQ(EjectProcedure(system.Operations(), kHw + "/sys", kHw + "/proc").Run(kRecMajor, kRecMinor),
                  c.expected)
            << c.label;
        // The assertion guards the call to back() below, which must not be made on an empty
        // vector.
        ASSERT_FALSE(system.calls.empty()) << c.label;
        EXPECT_EQ(system.calls.back(), c.lastCall) << c.label;
    }
}

// With no USB device above 8:1, Run gives up before acting, so not even a sync is logged.
TEST(EjectProcedure, DiskOffUsbIsLeftAlone) {
    FakeSystem system;
    // 8:1 is the internal disk: no USB device above it.
    EXPECT_FALSE(EjectProcedure(system.Operations(), kHw + "/sys", kHw + "/proc").Run(8, 1));
    EXPECT_TRUE(system.calls.empty());
}

TEST(LinuxVolumeControl, EjectGoesToTheDrivesBackend) {
    FakeSystem system;
    BlockDeviceEnvironment environment;
    environment.sysfsRoot = kHw + "/sys";
    environment.procRoot = kHw + "/proc";
    environment.eject = system.Operations();
    // One shared, read-only environment serves every block drive, and it carries the fake's
    // operations, so an eject through any block drive is logged in system.calls.
    const auto fixture = std::make_shared<const BlockDeviceEnvironment>(std::move(environment));
    auto other = std::make_shared<test::StubBackend>();
    other->ejectAccepted = false;
    std::map<char, LinuxDrive> drives;
    drives['E'] = test::BlockDrive('E', "/media/user/REC A", kRecMajor, kRecMinor, fixture);
    // The same device as E, but Fixed: Eject returns true without touching it.
    drives['D'] = test::BlockDrive('D', "/media/user/REC A", kRecMajor, kRecMinor, fixture, DriveType::Fixed);
    drives['S'] = test::StubDrive('S', other);
    // A drive with a null backend has nothing to remove, and Eject reports success.
    drives['C'] = LinuxDrive{'C', "/", DriveType::Removable, nullptr};
    // The lookup returns a copy of the stored drive, or nullopt for a letter that is not in the
    // map, which Eject also treats as nothing to do.
    LinuxVolumeControl volumes([&](char letter) -> std::optional<LinuxDrive> {
        auto it = drives.find(letter);
        if (it == drives.end())
            return std::nullopt;
        return it->second;
    });

    EXPECT_TRUE(volumes.Eject("D:")); // fixed: nothing to do
    EXPECT_TRUE(volumes.Eject("Q:")); // gone: nothing to do
    EXPECT_TRUE(volumes.Eject("C:")); // no backend: nothing to remove
    EXPECT_TRUE(system.calls.empty());
    // S's stub backend refuses and logs "eject" itself; the block fake must stay untouched, which
    // shows that the call went to S's own backend.
    EXPECT_FALSE(volumes.Eject("S:")); // the other backend answers for itself
    EXPECT_EQ(other->calls, (std::vector<std::string>{"eject"}));
    EXPECT_TRUE(system.calls.empty());
    // The lowercase letter still reaches drive E, and that eject runs the full procedure down to
    // the USB removal.
    EXPECT_TRUE(volumes.Eject("e:"));
    EXPECT_EQ(system.calls.back(), "remove /usb1/1-2");
}

} // namespace
} // namespace kfw
