// The disk manager route of the ejection against a mock of udisks2 on a
// private system bus (run by run-with-udisks-mock.py, which also checks the
// calls the mock received).
#include "platform/linux/EjectProcedure.h"
#include "platform/linux/EjectUdisksClient.h"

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

} // namespace
} // namespace kfw
