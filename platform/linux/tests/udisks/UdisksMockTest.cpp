// The disk manager routes of the ejection and of mounting against a mock of
// udisks2 on a private system bus (run by run-with-udisks-mock.py, which also checks the
// calls the mock received).
#include "platform/linux/EjectProcedure.h"
#include "platform/linux/EjectUdisksClient.h"
#include "platform/linux/SdBusLibrary.h"
#include "platform/linux/UdisksMountClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kfw {
namespace {

const std::string kHw = std::string(KFW_TEST_FIXTURES) + "/hw";

TEST(UdisksRoute, EjectionUnmountsEveryVolumeThroughTheServiceThenPowersOff) {
    ASSERT_TRUE(EjectUdisksClient::Available());
    std::vector<std::string> local;
    EjectOperations ops = EjectOperations::System();
    ops.syncFilesystem = [&](const std::string& mountPoint) {
        local.push_back("sync " + mountPoint);
        return 0;
    };
    ops.unmount = [&](const std::string& mountPoint) {
        local.push_back("umount " + mountPoint);
        return 0;
    };
    ops.removeUsbDevice = [&](const std::string&) {
        local.push_back("remove");
        return 0;
    };
    // The recorder's first volume, 8:17.
    EXPECT_TRUE(EjectProcedure(ops, kHw + "/sys", kHw + "/proc").Run(8, 17));
    // Only the flushes happen here; unmount and power-off are the service's.
    EXPECT_EQ(local, (std::vector<std::string>{"sync /media/user/REC A", "sync /media/user/CARD"}));
}

TEST(UdisksRoute, UnmountAnswers) {
    // Unmounted by the ejection above: asking again is no failure.
    EXPECT_TRUE(EjectUdisksClient::Unmount("sdb1"));
    EXPECT_FALSE(EjectUdisksClient::Unmount("sdd1")); // still in use
    EXPECT_FALSE(EjectUdisksClient::Unmount("sdz9")); // unknown to the service
    EXPECT_FALSE(EjectUdisksClient::Unmount(""));
}

TEST(UdisksRoute, PowerOffAnswers) {
    EXPECT_FALSE(EjectUdisksClient::PowerOff("sdd")); // the service refuses
    EXPECT_FALSE(EjectUdisksClient::PowerOff("sda")); // a block without a drive
    EXPECT_FALSE(EjectUdisksClient::PowerOff("sdz"));
}

TEST(UdisksRoute, WithoutTheServiceTheRawRouteIsTaken) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string address = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kfw-no-bus", 1);
    EXPECT_FALSE(EjectUdisksClient::Available());
    std::vector<std::string> calls;
    EjectOperations ops = EjectOperations::System();
    ops.syncFilesystem = [&](const std::string& mp) {
        calls.push_back("sync " + mp);
        return 0;
    };
    ops.unmount = [&](const std::string& mp) {
        calls.push_back("umount " + mp);
        return 0;
    };
    ops.removeUsbDevice = [&](const std::string&) {
        calls.push_back("remove");
        return 0;
    };
    EXPECT_TRUE(EjectProcedure(ops, kHw + "/sys", kHw + "/proc").Run(8, 17));
    EXPECT_EQ(calls.back(), "remove");
    EXPECT_EQ(calls.size(), 5u);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

TEST(UdisksRoute, MountFindsTheBlockByItsDeviceNumberAndTellsWhatHappened) {
    const SdBusLibrary bus;
    const UdisksMountClient client(bus);
    std::string detail;
    EXPECT_EQ(client.Mount(8, 81, detail), MountResult::Mounted);
    EXPECT_EQ(detail, "/media/root/RECORDER");
    EXPECT_EQ(client.Mount(8, 81, detail), MountResult::AlreadyMounted) << "mounted by the call before";

    struct Case {
        uint32_t minor;
        MountResult result;
        const char* detail;
    };
    const Case cases[] = {
        {97, MountResult::AlreadyMounted, "AlreadyMounted"}, // the desktop or the user was quicker
        {112, MountResult::NotKnownYet, "UnknownMethod"},    // no filesystem interface (yet)
        {200, MountResult::NotKnownYet, "no block object"},  // not taken up by the service (yet)
        {129, MountResult::Failed, "wrong fs type"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client.Mount(8, c.minor, detail), c.result) << "8:" << c.minor;
        EXPECT_NE(detail.find(c.detail), std::string::npos) << "8:" << c.minor << ": " << detail;
    }
}

TEST(UdisksRoute, MountWithoutASystemBusSaysThereIsNoService) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string address = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kfw-no-bus", 1);
    const SdBusLibrary bus;
    std::string detail;
    EXPECT_EQ(UdisksMountClient(bus).Mount(8, 81, detail), MountResult::NoService);
    EXPECT_EQ(detail, "no system bus");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

} // namespace
} // namespace kfw
