/*
 * Tests the Linux device layer. SgIoDeviceHandle must turn away malformed requests itself and
 * report a refused SG_IO ioctl as an OS error. LinuxDeviceIo must accept only volume device paths
 * and look the drive up by letter through the function it was built with. It must then open the
 * SCSI handle through that drive's backend, returning null wherever any step fails.
 */
#include "platform/linux/LinuxDeviceIo.h"
#include "platform/linux/SgIoDeviceHandle.h"

#include "platform/Win32Errors.h"
#include "platform/linux/tests/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>

namespace kfw {
namespace {

SgIoDeviceHandle HandleOn() {
    // /dev/null accepts the open but no SG_IO, like a node of the wrong kind.
    return SgIoDeviceHandle(::open("/dev/null", O_RDWR | O_CLOEXEC), 97u);
}

TEST(SgIoDeviceHandle, MalformedRequestsAndRefusedIoctlsAreOsErrors) {
    auto handle = HandleOn();
    // 97 is only echoed back by GetDiskNumber; the handle takes the number as given.
    EXPECT_EQ(handle.GetDiskNumber(), 97u);

    ScsiRequest noBuffer;
    noBuffer.direction = ScsiDirection::FromDevice;
    noBuffer.transferLength = 36;
    ScsiRequest noCdb;
    noCdb.cdbLength = 0;
    ScsiRequest longCdb;
    longCdb.cdbLength = 17;
    // A FromDevice transfer without a buffer, an empty CDB and a 17-byte CDB are all rejected
    // before any ioctl.
    for (const ScsiRequest& bad : {noBuffer, noCdb, longCdb}) {
        const ScsiOutcome outcome = handle.Send(bad);
        EXPECT_EQ(outcome.call, ScsiCall::OsError);
        EXPECT_EQ(outcome.osError, win32::kInvalidParameter);
    }
    // A default request passes those checks and reaches the ioctl, which /dev/null refuses.
    const ScsiOutcome notSg = handle.Send(ScsiRequest{});
    EXPECT_EQ(notSg.call, ScsiCall::OsError);
    EXPECT_EQ(notSg.osError, win32::kInvalidParameter); // ENOTTY
}

TEST(LinuxDeviceIo, ParsesOnlyVolumeDevicePaths) {
    struct Case {
        const char* path;
        std::optional<char> letter;
    } cases[] = {
        {"\\\\.\\E:", 'E'},          {"\\\\.\\z:", 'Z'},          {"\\\\.\\E:\\", std::nullopt}, {"E:", std::nullopt},
        {"\\\\?\\E:", std::nullopt}, {"\\\\.\\1:", std::nullopt}, {"//./E:", std::nullopt},      {"", std::nullopt},
    };
    // Only two backslashes, a dot, a backslash, one letter and a colon are accepted, and a
    // lower-case letter comes back upper-case, so z gives Z; a trailing backslash, the
    // question-mark prefix, a digit or forward slashes give nothing.
    for (const Case& c : cases) EXPECT_EQ(LinuxDeviceIo::ParseDevicePath(c.path), c.letter) << c.path;
}

class StubHandle : public IDeviceHandle {
public:
    ScsiOutcome Send(const ScsiRequest&) override { return {}; }
    std::optional<uint32_t> GetDiskNumber() override { return 7; }
};

TEST(LinuxDeviceIo, EachDriveOpensThroughItsBackendAndTheSystemVolumeHasNoDevice) {
    auto answering = std::make_shared<test::StubBackend>();
    answering->openScsi = [] { return std::make_unique<StubHandle>(); };
    auto gone = std::make_shared<test::StubBackend>(); // the volume went away: nothing answers
    std::map<char, LinuxDrive> drives;
    // A drive with no backend, as the system volume is listed.
    drives['C'] = LinuxDrive{};
    drives['S'] = test::StubDrive('S', answering);
    drives['T'] = test::StubDrive('T', gone);
    LinuxDeviceIo io([&](char letter) -> std::optional<LinuxDrive> {
        auto it = drives.find(letter);
        if (it == drives.end())
            return std::nullopt;
        return it->second;
    });
    // The lower-case s finds drive S, whose backend factory supplies the StubHandle with disk
    // number 7.
    auto handle = io.Open("\\\\.\\s:");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->GetDiskNumber(), 7u);
    EXPECT_EQ(io.Open("\\\\.\\T:"), nullptr);
    EXPECT_EQ(io.Open("\\\\.\\C:"), nullptr);
    EXPECT_EQ(io.Open("\\\\.\\Q:"), nullptr);
    // A malformed path fails before any lookup, which is why the answering backend logs exactly
    // one scsi call.
    EXPECT_EQ(io.Open("S:"), nullptr);
    EXPECT_EQ(answering->calls, (std::vector<std::string>{"scsi"}));
    EXPECT_EQ(gone->calls, (std::vector<std::string>{"scsi"}));
}

} // namespace
} // namespace kfw
