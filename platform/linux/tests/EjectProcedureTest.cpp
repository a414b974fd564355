#include "platform/linux/EjectProcedure.h"
#include "platform/linux/LinuxUsbIdentity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace kfw {
namespace {

const std::string kHw = std::string(KFW_TEST_FIXTURES) + "/hw";

// Records the system calls a removal makes and answers them as told.
struct FakeSystem {
    std::vector<std::string> calls;
    std::map<std::string, int> unmountErrors;
    std::optional<bool> service;
    int removeError = 0;

    EjectOperations Operations() {
        EjectOperations ops;
        ops.syncFilesystem = [this](const std::string& mp) { calls.push_back("sync " + mp); return 0; };
        ops.unmount = [this](const std::string& mp) {
            calls.push_back("umount " + mp);
            auto it = unmountErrors.find(mp);
            return it == unmountErrors.end() ? 0 : it->second;
        };
        ops.powerOffByService = [this](const std::string& disk) {
            calls.push_back("service " + disk);
            return service;
        };
        ops.removeUsbDevice = [this](const std::string& usb) {
            calls.push_back("remove " + usb.substr(usb.rfind("/usb")));
            return removeError;
        };
        return ops;
    }
};

LinuxDrive Recorder() {
    LinuxDrive drive;
    drive.letter = 'E';
    drive.mountPoint = "/media/user/REC A";
    drive.type = DriveType::Removable;
    drive.major = 8;
    drive.minor = 17;
    return drive;
}

TEST(EjectProcedure, UnmountsEveryVolumeOfTheDeviceThenRemovesIt) {
    FakeSystem system;
    EXPECT_TRUE(EjectProcedure(system.Operations(), kHw + "/sys", kHw + "/proc").Run(Recorder()));
    // The card LUN of the same recorder goes too; the USB stick stays.
    const std::vector<std::string> expected = {
        "sync /media/user/REC A", "umount /media/user/REC A", "sync /media/user/CARD", "umount /media/user/CARD",
        "service sdb",            "remove /usb1/1-2",
    };
    EXPECT_EQ(system.calls, expected);
}

TEST(EjectProcedure, OutcomeTable) {
    struct Case {
        const char* label;
        std::map<std::string, int> unmountErrors;
        std::optional<bool> service;
        int removeError;
        bool expected;
        const char* lastCall;
    } cases[] = {
        {"service powers off", {}, true, 0, true, "service sdb"},
        {"service refuses", {}, false, 0, false, "service sdb"},
        {"card still busy", {{"/media/user/CARD", EBUSY}}, std::nullopt, 0, false, "umount /media/user/CARD"},
        {"card already gone", {{"/media/user/CARD", EINVAL}}, std::nullopt, 0, true, "remove /usb1/1-2"},
        {"not allowed to unmount", {{"/media/user/REC A", EPERM}}, std::nullopt, 0, false,
         "umount /media/user/REC A"},
        {"remove refused", {}, std::nullopt, EACCES, false, "remove /usb1/1-2"},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        system.unmountErrors = c.unmountErrors;
        system.service = c.service;
        system.removeError = c.removeError;
        EXPECT_EQ(EjectProcedure(system.Operations(), kHw + "/sys", kHw + "/proc").Run(Recorder()), c.expected)
            << c.label;
        ASSERT_FALSE(system.calls.empty()) << c.label;
        EXPECT_EQ(system.calls.back(), c.lastCall) << c.label;
    }
}

TEST(EjectProcedure, DiskOffUsbIsLeftAlone) {
    FakeSystem system;
    LinuxDrive internal = Recorder();
    internal.major = 8;
    internal.minor = 1;
    EXPECT_FALSE(EjectProcedure(system.Operations(), kHw + "/sys", kHw + "/proc").Run(internal));
    EXPECT_TRUE(system.calls.empty());
}

TEST(LinuxUsbIdentity, EjectRoutesByDriveKind) {
    FakeSystem system;
    std::map<char, LinuxDrive> drives;
    drives['E'] = Recorder();
    LinuxDrive fixed = Recorder();
    fixed.type = DriveType::Fixed;
    drives['D'] = fixed;
    LinuxDrive sim;
    sim.type = DriveType::Removable;
    sim.backing = LinuxDrive::Backing::SimVolume;
    drives['S'] = sim;
    std::vector<char> simEjected;
    LinuxUsbIdentity identity(
        [&](char letter) -> std::optional<LinuxDrive> {
            auto it = drives.find(letter);
            if (it == drives.end()) return std::nullopt;
            return it->second;
        },
        nullptr,
        [&](const LinuxDrive&) {
            simEjected.push_back('S');
            return false;
        },
        EjectProcedure(system.Operations(), kHw + "/sys", kHw + "/proc"));

    EXPECT_TRUE(identity.Eject("D:"));  // fixed: nothing to do
    EXPECT_TRUE(identity.Eject("Q:"));  // gone: nothing to do
    EXPECT_TRUE(system.calls.empty());
    EXPECT_FALSE(identity.Eject("S:")); // the virtual recorder answers for itself
    EXPECT_EQ(simEjected.size(), 1u);
    EXPECT_TRUE(system.calls.empty());
    EXPECT_TRUE(identity.Eject("e:"));
    EXPECT_EQ(system.calls.back(), "remove /usb1/1-2");
}

} // namespace
} // namespace kfw
