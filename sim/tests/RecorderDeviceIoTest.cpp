/*
 * Drives RecorderDeviceIo and its RecorderModel in-process, with no socket, through handles opened
 * by device path. State changes are checked against the FakeClock: update mode, reboots after
 * execute or restart, volumes dropping after a delay, out-of-sequence commands, timed and hung
 * executes, removal and a two-volume device. The fixture's volume hook records each letter
 * appearing or vanishing, so a test can compare the exact sequence.
 */
#include "platform/Win32Errors.h"
#include "platform/fake/FakeClock.h"
#include "sim/RecorderDeviceIo.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kfw::sim {
namespace {

// The virtual recorder in-process, on the fake clock the updater's unit
// tests use: its update mode, reboots and faults as a host sees them through
// the device port.
class RecorderDeviceIoTest : public ::testing::Test {
protected:
    RecorderDeviceIoTest() {
        // The hook is set before any recorder is added, so it sees every volume event; tests clear
        // the list when only later events matter.
        devices.SetVolumeHook([this](char letter, bool present) { volumes.emplace_back(letter, present); });
    }

    struct Sent {
        ScsiOutcome outcome;
        std::vector<uint8_t> data;
    };
    // The buffer is prefilled with 0xEE so bytes the recorder does not write stay visible. A zero
    // length leaves the buffer null, as a no-data command needs. The timeout defaults to 2
    // seconds.
    static Sent Send(IDeviceHandle& handle, std::initializer_list<uint8_t> cdb, uint8_t cdbLength,
                     ScsiDirection direction, uint32_t length, uint32_t timeout = 2) {
        Sent sent;
        sent.data.assign(length, 0xEE);
        ScsiRequest r;
        std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
        r.cdbLength = cdbLength;
        r.direction = direction;
        r.transferLength = length;
        r.buffer = length ? sent.data.data() : nullptr;
        r.timeoutSeconds = timeout;
        sent.outcome = handle.Send(r);
        return sent;
    }
    static Sent Version(IDeviceHandle& handle) {
        return Send(handle, {0xE0, 0x02, 0, 0x12, 0, 0}, 6, ScsiDirection::FromDevice, 256);
    }
    static Sent Begin(IDeviceHandle& handle) {
        return Send(handle, {0xE4, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, ScsiDirection::FromDevice, 256);
    }
    static Sent Execute(IDeviceHandle& handle) {
        // Execute carries no data and a 300-second timeout; the hung-recorder case waits for this
        // whole timeout on the clock.
        return Send(handle, {0xE4, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, ScsiDirection::None, 0, 300);
    }
    // Needs a completed call and status 0. A CHECK CONDITION also completes, but with status 2, so
    // Completed() alone is not enough.
    static bool Good(const Sent& sent) { return sent.outcome.Completed() && sent.outcome.scsiStatus == 0; }
    // This is how a host sees a device that is gone or rebooting: the platform call fails with the
    // not-ready error instead of completing.
    static bool NotReady(const Sent& sent) {
        return sent.outcome.call == ScsiCall::OsError && sent.outcome.osError == win32::kNotReady;
    }

    // The fake clock starts at 1000 ms; the tests only use offsets from it.
    FakeClock clock{1000};
    RecorderDeviceIo devices{clock};
    std::vector<std::pair<char, bool>> volumes; // what the volume hook saw
};

TEST_F(RecorderDeviceIoTest, AnUpdateRunsThroughUpdateModeAndARebootIntoTheNewVersion) {
    RecorderConfig config = RecorderDeviceIo::DefaultConfig('E');
    config.newVersion = "1.06";
    RecorderModel& recorder = devices.AddRecorder(config);
    volumes.clear();
    auto handle = devices.Open("\\\\.\\E:");
    ASSERT_NE(handle, nullptr);

    const Sent begin = Begin(*handle);
    EXPECT_TRUE(Good(begin));
    // A residual of 254 out of 256 means Begin returns two bytes.
    EXPECT_EQ(begin.outcome.residual, 254u);
    EXPECT_EQ(recorder.CurrentState(), RecorderModel::State::UpdateMode);
    EXPECT_EQ(volumes, (std::vector<std::pair<char, bool>>{{'E', false}}));
    EXPECT_EQ(devices.Open("\\\\.\\E:"), nullptr) << "the volume is gone in update mode";
    EXPECT_TRUE(Good(Version(*handle))) << "the handle opened before still answers";

    EXPECT_TRUE(Good(Execute(*handle)));
    EXPECT_EQ(recorder.ExecutedUpdates(), 1);
    EXPECT_EQ(recorder.CurrentState(), RecorderModel::State::Disconnected) << "it reboots";
    EXPECT_TRUE(NotReady(Version(*handle)));
    EXPECT_TRUE(clock.Sleeps().empty()) << "the test recorder updates at once";

    // The reboot happens at Execute with no clock movement. One millisecond short of reconnectMs
    // the volume is still absent, and the next millisecond brings it back.
    clock.Advance(config.reconnectMs - 1);
    EXPECT_EQ(devices.Open("\\\\.\\E:"), nullptr);
    clock.Advance(1);
    auto fresh = devices.Open("\\\\.\\E:");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(volumes, (std::vector<std::pair<char, bool>>{{'E', false}, {'E', true}}));
    const Sent version = Version(*fresh);
    // The version answer is padded with spaces to eight bytes.
    EXPECT_EQ(std::string(version.data.begin(), version.data.begin() + 8), "1.06    ");
    EXPECT_TRUE(NotReady(Version(*handle))) << "a handle from before the reboot stays dead";
}

TEST_F(RecorderDeviceIoTest, TheVolumeDropsWhenItsDelayAfterBeginUpdateHasPassedOnTheClock) {
    RecorderConfig config = RecorderDeviceIo::DefaultConfig('E');
    config.goneAfterBeginMs = 500;
    RecorderModel& recorder = devices.AddRecorder(config);
    auto handle = devices.Open("\\\\.\\E:");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(Good(Begin(*handle)));
    clock.Advance(499);
    // Here the drop is driven by devices.Advance(), which checks the clock. The state stays
    // Connected until the full 500 ms after Begin have passed.
    devices.Advance();
    EXPECT_EQ(recorder.CurrentState(), RecorderModel::State::Connected);
    clock.Advance(1);
    devices.Advance();
    EXPECT_EQ(recorder.CurrentState(), RecorderModel::State::UpdateMode);
    EXPECT_EQ(volumes.back(), std::make_pair('E', false));
}

TEST_F(RecorderDeviceIoTest, ARestartClearsTheRequestAndTheRecorderComesBack) {
    RecorderModel& recorder = devices.AddRecorder('E');
    // Status byte 6 is set nonzero so the read after the restart can show that the restart cleared
    // it.
    recorder.Config().statusRecord[6] = 3;
    auto handle = devices.Open("\\\\.\\E:");
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(Good(Send(*handle, {0xE2, 0x02, 0, 0, 0, 0}, 6, ScsiDirection::ToDevice, 0)));
    EXPECT_EQ(recorder.RestartRequests(), 1);
    // A handle opened before the restart no longer gets a disk number.
    EXPECT_EQ(handle->GetDiskNumber(), std::nullopt);
    clock.Advance(recorder.Config().reconnectMs);
    auto fresh = devices.Open("\\\\.\\E:");
    ASSERT_NE(fresh, nullptr);
    const Sent status = Send(*fresh, {0xE0, 0x01, 0x08, 0, 0, 0}, 6, ScsiDirection::FromDevice, 256);
    EXPECT_EQ(status.data[6], 0);
}

TEST_F(RecorderDeviceIoTest, ExecuteUpdateWithoutBeginUpdateIsOutOfSequence) {
    RecorderModel& recorder = devices.AddRecorder('E');
    auto handle = devices.Open("\\\\.\\E:");
    ASSERT_NE(handle, nullptr);
    const Sent execute = Execute(*handle);
    // CHECK CONDITION with 0x2C in sense byte 12, the additional sense code. The update counter
    // and the state stay unchanged.
    EXPECT_EQ(execute.outcome.scsiStatus, 2);
    EXPECT_EQ(execute.outcome.sense[12], 0x2C);
    EXPECT_EQ(recorder.ExecutedUpdates(), 0);
    EXPECT_EQ(recorder.CurrentState(), RecorderModel::State::Connected);
}

TEST_F(RecorderDeviceIoTest, ATimedUpdateAndAHungOneWaitOnTheClock) {
    // Each case sets a 3000 ms execute. Success sleeps exactly that and reboots. No answer sleeps
    // that plus the 300 s request timeout (303000 ms), reports Timeout and stays in update mode.
    for (const auto& [outcome, waited, call] :
         {std::tuple{ExecuteOutcome::Success, 3000u, ScsiCall::Completed},
          std::tuple{ExecuteOutcome::NoAnswer, 3000u + 300'000u, ScsiCall::Timeout}}) {
        RecorderConfig config = RecorderDeviceIo::DefaultConfig('E');
        config.executeMs = 3000;
        config.executeOutcome = outcome;
        RecorderModel& recorder = devices.AddRecorder(config);
        auto handle = devices.Open("\\\\.\\E:");
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(Good(Begin(*handle)));
        // Sleeps left from Begin are dropped, so TotalSlept counts only the execute.
        clock.ClearSleeps();
        EXPECT_EQ(Execute(*handle).outcome.call, call);
        EXPECT_EQ(clock.TotalSlept(), waited);
        const auto expected =
            outcome == ExecuteOutcome::Success ? RecorderModel::State::Disconnected : RecorderModel::State::UpdateMode;
        EXPECT_EQ(recorder.CurrentState(), expected) << "a hung recorder stays in update mode";
    }
}

TEST_F(RecorderDeviceIoTest, APulledOutRecorderFailsItsHandlesAndStaysInspectable) {
    RecorderModel& recorder = devices.AddRecorder('E');
    auto handle = devices.Open("\\\\.\\E:");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(Good(Begin(*handle)));
    // The recorder is taken away while a handle from before is open and the device is in update
    // mode.
    devices.Remove('E');
    EXPECT_TRUE(NotReady(Execute(*handle)));
    EXPECT_EQ(devices.Recorder('E'), nullptr);
    EXPECT_EQ(devices.Open("\\\\.\\E:"), nullptr);
    // Even after 60 s, far longer than a reboot, the letter stays empty.
    clock.Advance(60'000);
    EXPECT_EQ(devices.Open("\\\\.\\E:"), nullptr) << "pulled out for good";
    // The model object is still readable through the reference after Remove, so its counters can
    // be checked.
    EXPECT_EQ(recorder.BegunUpdates(), 1);
    EXPECT_EQ(recorder.ExecutedUpdates(), 0);
}

TEST_F(RecorderDeviceIoTest, ATwoVolumeRecorderAnswersOnBothLettersAsOneDevice) {
    // DefaultConfig('E', 1) puts disk number 1 on E. F is added with disk 2, and Recorder('F')
    // returns the same model.
    RecorderConfig config = RecorderDeviceIo::DefaultConfig('E', 1);
    config.volumes.push_back(VolumeConfig{'F', 2});
    RecorderModel& recorder = devices.AddRecorder(config);
    EXPECT_EQ(devices.Recorder('F'), &recorder);
    auto onF = devices.Open("\\\\.\\F:");
    ASSERT_NE(onF, nullptr);
    EXPECT_EQ(onF->GetDiskNumber(), 2u);
    auto onE = devices.Open("\\\\.\\E:");
    ASSERT_NE(onE, nullptr);
    volumes.clear();
    ASSERT_TRUE(Good(Begin(*onE)));
    // Begin sent on E withdraws both letters, in volume order.
    EXPECT_EQ(volumes, (std::vector<std::pair<char, bool>>{{'E', false}, {'F', false}}));
    EXPECT_TRUE(Good(Execute(*onF))) << "update mode is the device's, not the volume's";
}

// The request has a FromDevice length of 256 but a null buffer, which the device port refuses with
// the invalid-parameter error.
TEST_F(RecorderDeviceIoTest, ATransferWithoutMemoryNeverReachesTheRecorder) {
    devices.AddRecorder('E');
    auto handle = devices.Open("\\\\.\\E:");
    ASSERT_NE(handle, nullptr);
    ScsiRequest request;
    request.cdb = {0xE0, 0x0B, 0, 0x04};
    request.direction = ScsiDirection::FromDevice;
    request.transferLength = 256;
    const ScsiOutcome outcome = handle->Send(request);
    EXPECT_EQ(outcome.call, ScsiCall::OsError);
    EXPECT_EQ(outcome.osError, win32::kInvalidParameter);
}

} // namespace
} // namespace kfw::sim
