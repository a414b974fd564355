// The real virtual recorder, run in-process, seen by the updater's device
// notifier: its USB device and volumes come and go with restarts and its end.
#include "platform/console/ConsoleEventLoop.h"
#include "platform/sim/SimDeviceNotifier.h"
#include "platform/linux/tests/DeviceNoticeTestSupport.h"
#include "sim/tests/SimFixture.h"

#include <string>
#include <vector>

namespace kfw::sim::test {
namespace {

using Notices = std::vector<std::string>;
using SimDeviceEventsTest = SimFixture;

TEST_F(SimDeviceEventsTest, RecorderStartRestartAndEndAreNoticedWithItsLetters) {
    ConsoleEventLoop loop;
    // Started before the recorder: its folders do not exist yet.
    SimDeviceNotifier notifier(m_dir, geteuid());
    ASSERT_NE(notifier.RegisterInterface(DeviceInterfaceClass::UsbDevice), 0u);
    ASSERT_TRUE(notifier.Start(loop));

    RecorderConfig config = Config();
    config.volumes = {{'E', 1, 1 << 20}, {'G', 2, 1 << 20}};
    config.statusRecord = {0, 0, 0, 0, 0, 0, 0x03, 0};
    m_clock.Hold();
    VirtualRecorder& recorder = Start(config);
    EXPECT_EQ(kfw::test::Collect(loop, 2), (Notices{"+usb", "+EG"}));

    auto handle = Open('E');
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(Send(*handle, kRequestRestart, 6, ScsiDirection::ToDevice, 0, 2).outcome.Completed());
    EXPECT_EQ(kfw::test::Collect(loop, 2), (Notices{"-EG", "-usb"}));

    m_clock.Advance(config.reconnectMs);
    recorder.WaitIdle();
    EXPECT_EQ(kfw::test::Collect(loop, 2), (Notices{"+usb", "+EG"}));

    recorder.Stop();
    EXPECT_EQ(kfw::test::Collect(loop, 2), (Notices{"-EG", "-usb"}));
}

} // namespace
} // namespace kfw::sim::test
