/*
 * Tests CScsiCommand, which decides from the operating system version and administrator rights
 * whether a CScsiCommandSpti transport exists, and routes calls through it. The fixture wires a
 * Platform with a fake clock, system info, mutexes, file system and simulated devices. It has
 * removable drives E and F but a recorder only on E, at disk number 2. Per-drive reads open the
 * drive, send one command and close again, while the update commands run only on a drive the
 * caller opened.
 */
#include "device/CScsiCommand.h"
#include "device/CScsiCommandSpti.h"
#include "device/DriveIndex.h"
#include "platform/Platform.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/FakeNamedMutexFactory.h"
#include "platform/fake/FakeSystemInfo.h"
#include "sim/RecorderDeviceIo.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

constexpr uint64_t kDriveSize = 1ull << 30;

constexpr uint32_t kDriveE = 'E' - 'A';
constexpr uint32_t kDriveF = 'F' - 'A';

class ScsiCommandTest : public ::testing::Test {
protected:
    // Platform holds only pointers, so every fake lives as long as the fixture. F is listed as
    // removable but has no recorder, which makes opens of F fail.
    ScsiCommandTest() : mutexes(&clock) {
        platform.clock = &clock;
        platform.system = &system;
        platform.mutexes = &mutexes;
        platform.files = &files;
        platform.devices = &devices;
        files.AddDrive('E', kfw::DriveType::Removable, kDriveSize);
        files.AddDrive('F', kfw::DriveType::Removable, kDriveSize);
        devices.AddRecorder('E', 2);
    }

    void ExpectClosed() {
        EXPECT_EQ(0, devices.OpenHandles());
        EXPECT_FALSE(mutexes.IsHeld(CScsiCommandSpti::kInteropMutexName));
    }

    kfw::FakeClock clock;
    kfw::FakeSystemInfo system;
    kfw::FakeNamedMutexFactory mutexes;
    kfw::FakeFileSystem files;
    kfw::sim::RecorderDeviceIo devices{clock};
    kfw::Platform platform;
};

struct NoTransportCase {
    const char* name;
    kfw::OsVersion version;
    bool administrator;
};

void PrintTo(const NoTransportCase& c, std::ostream* out) { *out << c.name; }

class ScsiCommandNoTransportTest : public ScsiCommandTest, public ::testing::WithParamInterface<NoTransportCase> {};

// Without a transport, every call fails or leaves its outputs unchanged, except the text reads,
// which empty their strings. No device is opened, the mutex factory is never called, and
// IsSameDrive is false even for equal indexes.
TEST_P(ScsiCommandNoTransportTest, EveryOperationFailsWithoutTouchingADevice) {
    system.SetVersion(GetParam().version.major, GetParam().version.minor);
    system.SetAdministrator(GetParam().administrator);
    CScsiCommand scsi(platform);
    EXPECT_FALSE(scsi.HasTransport());

    EXPECT_EQ(kNoDrive, scsi.FindRecorder(0x35));
    uint32_t first = 11, second = 12;
    scsi.FindRecorderPair(0x35, first, second);
    EXPECT_EQ(11u, first);
    EXPECT_EQ(12u, second);
    EXPECT_FALSE(scsi.IsSameDrive(4, 4, 0x35));
    EXPECT_FALSE(scsi.Open(kDriveE));
    uint16_t answer = 0;
    EXPECT_FALSE(scsi.BeginUpdate(0, 0, 0, answer));
    EXPECT_FALSE(scsi.ExecuteUpdate(0));
    std::string version = "x", secondText = "y", model = "z";
    EXPECT_FALSE(scsi.ReadFirmwareVersion(kDriveE, version, secondText));
    EXPECT_TRUE(version.empty());
    EXPECT_TRUE(secondText.empty());
    EXPECT_FALSE(scsi.ReadModelName(kDriveE, model));
    EXPECT_TRUE(model.empty());
    std::array<uint8_t, 8> record{};
    EXPECT_FALSE(scsi.ReadStatusRecord(kDriveE, record, 8));
    EXPECT_FALSE(scsi.RequestRestart(kDriveE, 0));
    EXPECT_FALSE(scsi.Close());

    EXPECT_TRUE(devices.OpenedPaths().empty());
    EXPECT_TRUE(devices.Events().empty());
    EXPECT_TRUE(mutexes.Calls().empty());
}

// There is no transport for a non-administrator on 5.1, nor on 4.90 or 4.0 even as administrator.
INSTANTIATE_TEST_SUITE_P(Choices, ScsiCommandNoTransportTest,
                         ::testing::Values(NoTransportCase{"NotAdministrator", {5, 1}, false},
                                           NoTransportCase{"Me", {4, 90}, true}, NoTransportCase{"Nt4", {4, 0}, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Only the version is set here. With the transport, the scan finds E, and the pair has no second
// drive.
TEST_F(ScsiCommandTest, AnAdministratorOnWindows2000GetsATransport) {
    system.SetVersion(5, 0);
    CScsiCommand scsi(platform);
    EXPECT_TRUE(scsi.HasTransport());
    EXPECT_EQ(kDriveE, scsi.FindRecorder(0x35));
    uint32_t first = 0, second = 0;
    scsi.FindRecorderPair(0x35, first, second);
    EXPECT_EQ(kDriveE, first);
    EXPECT_EQ(kNoDrive, second);
    EXPECT_TRUE(scsi.IsSameDrive(kDriveE, kDriveE, 0));
    ExpectClosed();
}

// Each read opens E, sends one command and closes, so four calls leave four opens and nothing
// held.
TEST_F(ScsiCommandTest, ReadsOpenTheDriveRunOneCommandAndClose) {
    kfw::sim::RecorderModel& recorder = *devices.Recorder('E');
    recorder.Config().firmwareVersion = "2.10    ";
    recorder.Config().model = "DR-200  ";
    recorder.Config().statusRecord = {0x00, 0x07, 0, 0, 0, 0, 3, 0};
    CScsiCommand scsi(platform);

    std::string version = "old", secondText = "old";
    EXPECT_TRUE(scsi.ReadFirmwareVersion(kDriveE, version, secondText));
    EXPECT_EQ("2.10    ", version);
    ExpectClosed();

    std::string model;
    EXPECT_TRUE(scsi.ReadModelName(kDriveE, model));
    EXPECT_EQ("DR-200  ", model);
    ExpectClosed();

    std::array<uint8_t, 8> record{};
    EXPECT_TRUE(scsi.ReadStatusRecord(kDriveE, record, 8));
    EXPECT_EQ(3, record[6]);
    ExpectClosed();

    EXPECT_TRUE(scsi.RequestRestart(kDriveE, 0));
    EXPECT_EQ(1, recorder.RestartRequests());
    ExpectClosed();
    EXPECT_EQ(4, devices.OpenCount('E'));
}

// F has no recorder, so the open fails before any request and the texts are cleared rather than
// kept.
TEST_F(ScsiCommandTest, AFailedOpenEmptiesTheTextsAndSendsNothing) {
    CScsiCommand scsi(platform);
    std::string version = "1.00", secondText = "x", model = "DR-1";
    EXPECT_FALSE(scsi.ReadFirmwareVersion(kDriveF, version, secondText));
    EXPECT_FALSE(scsi.ReadModelName(kDriveF, model));
    EXPECT_EQ("", version);
    EXPECT_EQ("", secondText);
    EXPECT_EQ("", model);
    EXPECT_TRUE(devices.Requests().empty());
    ExpectClosed();
}

// A rejected command empties the text just as a failed open does, and the drive is still closed
// afterwards.
TEST_F(ScsiCommandTest, ARejectedReadLeavesTheTextsEmpty) {
    devices.Recorder('E')->Config().checkConditions.push_back({0xE0});
    CScsiCommand scsi(platform);
    std::string version = "1.00", secondText = "x";
    EXPECT_FALSE(scsi.ReadFirmwareVersion(kDriveE, version, secondText));
    EXPECT_EQ("", version);
    ExpectClosed();
}

// BeginUpdate and ExecuteUpdate take no drive index and fail until Open. Both go to the single
// opened drive, which is opened only once.
TEST_F(ScsiCommandTest, TheUpdateRunsOnTheDriveTheCallerOpened) {
    CScsiCommand scsi(platform);
    uint16_t answer = 0;
    EXPECT_FALSE(scsi.BeginUpdate(0, 0, 0, answer)); // nothing open yet
    ASSERT_TRUE(scsi.Open(kDriveE));
    EXPECT_TRUE(scsi.BeginUpdate(0, 0, 0, answer));
    EXPECT_TRUE(scsi.ExecuteUpdate(0));
    EXPECT_TRUE(scsi.Close());
    // Close reports success with a transport even when nothing is open.
    EXPECT_TRUE(scsi.Close());
    ExpectClosed();
    EXPECT_EQ(1, devices.Recorder('E')->BegunUpdates());
    EXPECT_EQ(1, devices.Recorder('E')->ExecutedUpdates());
    EXPECT_EQ(1, devices.OpenCount('E'));
}

} // namespace
