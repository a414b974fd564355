#include "platform/linux/LinuxDeviceIo.h"
#include "platform/linux/SgIoDeviceHandle.h"

#include "platform/Win32Errors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>

namespace kfw {
namespace {

const std::string kProc = std::string(KFW_TEST_FIXTURES) + "/hw/proc";

SgIoDeviceHandle HandleOn(const std::string& mountPoint) {
    // /dev/null accepts the open but no SG_IO, like a node of the wrong kind.
    return SgIoDeviceHandle(::open("/dev/null", O_RDWR | O_CLOEXEC), 97u, mountPoint, EjectBlockers(kProc));
}

TEST(SgIoDeviceHandle, LockIsRefusedWhileAnythingHoldsTheVolume) {
    auto busy = HandleOn("/media/user/REC A");
    EXPECT_FALSE(busy.LockVolume());
    EXPECT_FALSE(busy.UnlockVolume());

    auto idle = HandleOn("/media/user/REC");
    EXPECT_TRUE(idle.LockVolume());
    EXPECT_TRUE(idle.UnlockVolume());
    EXPECT_FALSE(idle.UnlockVolume()); // only what was locked can be unlocked

    EXPECT_FALSE(HandleOn("").LockVolume());
}

TEST(SgIoDeviceHandle, MalformedRequestsAndRefusedIoctlsAreOsErrors) {
    auto handle = HandleOn("/media/user/REC");
    EXPECT_EQ(handle.GetDiskNumber(), 97u);

    ScsiRequest noBuffer;
    noBuffer.direction = ScsiDirection::FromDevice;
    noBuffer.transferLength = 36;
    ScsiRequest noCdb;
    noCdb.cdbLength = 0;
    ScsiRequest longCdb;
    longCdb.cdbLength = 17;
    for (const ScsiRequest& bad : {noBuffer, noCdb, longCdb}) {
        const ScsiOutcome outcome = handle.Send(bad);
        EXPECT_EQ(outcome.call, ScsiCall::OsError);
        EXPECT_EQ(outcome.osError, win32::kInvalidParameter);
    }
    const ScsiOutcome notSg = handle.Send(ScsiRequest{});
    EXPECT_EQ(notSg.call, ScsiCall::OsError);
    EXPECT_EQ(notSg.osError, win32::kInvalidParameter); // ENOTTY
}

TEST(LinuxDeviceIo, ParsesOnlyVolumeDevicePaths) {
    struct Case {
        const char* path;
        std::optional<char> letter;
    } cases[] = {
        {"\\\\.\\E:", 'E'}, {"\\\\.\\z:", 'Z'}, {"\\\\.\\E:\\", std::nullopt}, {"E:", std::nullopt},
        {"\\\\?\\E:", std::nullopt}, {"\\\\.\\1:", std::nullopt}, {"//./E:", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LinuxDeviceIo::ParseDevicePath(c.path), c.letter) << c.path;
}

class StubHandle : public IDeviceHandle {
public:
    ScsiOutcome Send(const ScsiRequest&) override { return {}; }
    std::optional<uint32_t> GetDiskNumber() override { return 7; }
    bool LockVolume() override { return true; }
    bool UnlockVolume() override { return true; }
};

TEST(LinuxDeviceIo, VirtualVolumesGoToTheirOpenerAndTheSystemVolumeHasNoDevice) {
    std::map<char, LinuxDrive> drives;
    drives['C'].backing = LinuxDrive::Backing::RootFilesystem;
    drives['S'].backing = LinuxDrive::Backing::SimVolume;
    drives['S'].simEndpoint = "/run/sim/S.sock";
    drives['T'].backing = LinuxDrive::Backing::SimVolume;
    std::vector<std::string> opened;
    LinuxDeviceIo io(
        [&](char letter) -> std::optional<LinuxDrive> {
            auto it = drives.find(letter);
            if (it == drives.end()) return std::nullopt;
            return it->second;
        },
        [&](const LinuxDrive& drive) -> std::unique_ptr<IDeviceHandle> {
            opened.push_back(drive.simEndpoint);
            if (drive.simEndpoint.empty()) return nullptr; // the volume went away
            return std::make_unique<StubHandle>();
        });
    auto sim = io.Open("\\\\.\\s:");
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->GetDiskNumber(), 7u);
    EXPECT_EQ(io.Open("\\\\.\\T:"), nullptr);
    EXPECT_EQ(io.Open("\\\\.\\C:"), nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"/run/sim/S.sock", ""}));
}

} // namespace
} // namespace kfw
