/*
 * Tests the device-ID firmware update engine in a simulated world of fake files, a virtual clock,
 * fake recorders and a shared timeline, with a window that records every message posted to it. The
 * fixture starts with two package files of 700 and 300 bytes, each copied in two chunks, and
 * builds the engine lazily. Tests drive single and dual updates and check the posted progress,
 * phase and error values, the exact sequence of sleeps, and the order of entries on the timeline.
 * Parameterized tables cover each failure code and how the engine judges the volume query after
 * BeginUpdate.
 */
#include "update/CUpdateFirmwareDeviceID.h"

#include "device/CScsiCommandSpti.h"
#include "update/tests/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using update_test::RecordingWindow;
using update_test::UpdateWorld;

// Update folders on the first and second volumes, both ending in a backslash.
const std::string kDest1 = "E:\\System\\Update\\";
const std::string kDest2 = "F:\\System\\Update\\";

class DeviceIdEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // 1000 bytes in all; with two chunks each, every file posts progress at its start, between
        // its chunks and at its end.
        world.AddPackageFiles({700, 300});
        world.files.SetCopyChunks(2);
    }

    // Built on first use rather than in SetUp, so anything a test arranges in the world beforehand
    // is already in place when the engine is constructed.
    CUpdateFirmwareDeviceID& Engine() {
        if (!engine)
            engine = std::make_unique<CUpdateFirmwareDeviceID>(world.platform, &window, folders);
        return *engine;
    }
    bool Single(bool report = true) { return Engine().UpdateSingle("E:", world.fileList, kDest1, report); }
    bool Dual(const std::string& root2 = "F:", const std::string& dest2 = kDest2) {
        // An empty second root or folder is how the tests run a dual update without a second
        // volume; completion is not reported here.
        return Engine().UpdateDual("E:", root2, world.fileList, kDest1, dest2, false);
    }
    std::vector<uint32_t> Sleeps() const { return world.clock.Sleeps(); }
    std::vector<uintptr_t> Errors() const { return window.Values(WM_UPDATE_ERROR); }
    std::vector<uintptr_t> Phases() const { return window.Values(WM_UPDATE_PHASE); }
    std::vector<uintptr_t> Progress() const { return window.Values(WM_UPDATE_PROGRESS); }
    // Every copy and flush comes before the recorder is told to update.
    void ExpectDurableBeforeBegin(char drive) {
        const std::vector<std::string> entries = world.timeline.Entries();
        // The recorder's BeginUpdate entry for this drive; -1 when absent, which the assertion
        // rejects.
        const int begin = world.timeline.IndexOf(std::string("scsi ") + drive + " begin");
        ASSERT_GE(begin, 0);
        int copies = 0;
        int flushes = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            // rfind at position 0 is a prefix test.
            const bool copy = entries[i].rfind("copy ", 0) == 0;
            const bool flush = entries[i] == std::string("flush ") + drive + ":\\";
            copies += copy;
            flushes += flush;
            // A flush of any volume must come before BeginUpdate, but only a flush of this drive's
            // root is counted, so exactly one of those is required.
            if (copy || entries[i].rfind("flush ", 0) == 0) {
                EXPECT_LT(static_cast<int>(i), begin) << entries[i];
            }
        }
        EXPECT_GT(copies, 0);
        EXPECT_EQ(flushes, 1);
    }

    UpdateWorld world;
    // Declared after world, which is therefore built first and destroyed last, after the window
    // and folders that use its timeline and platform.
    RecordingWindow window{world.timeline};
    CResourceData folders{world.platform};
    // Null until Engine() is first called.
    std::unique_ptr<CUpdateFirmwareDeviceID> engine;
};

TEST_F(DeviceIdEngine, SingleUpdateCopiesFlushesThenUpdatesWithTheFixedWaits) {
    ASSERT_TRUE(Single());

    // 700 + 300 bytes in two chunks each: 79 at the end of the first file.
    EXPECT_EQ(Progress(), (std::vector<uintptr_t>{30, 54, 79, 79, 89, 100}));
    EXPECT_EQ(Phases(), (std::vector<uintptr_t>{UPDPHASE_COPYING, UPDPHASE_UPDATING, UPDPHASE_DONE}));
    EXPECT_TRUE(Errors().empty());
    // One 200 ms wait follows each copied file: a copy failing on the second file leaves one, a
    // failed flush after both leaves two, and an empty list has none.
    EXPECT_EQ(Sleeps(), (std::vector<uint32_t>{1000, 200, 200, 2200, 200, 5000, 5000, 2000}));

    EXPECT_TRUE(world.files.Exists(kDest1 + "KE_GUIDE\\EN\\F0.ds2"));
    EXPECT_TRUE(world.files.Exists(kDest1 + "KE_GUIDE\\EN\\F1.ds2"));
    ExpectDurableBeforeBegin('E');

    const auto& t = world.timeline;
    // Phase 1 goes out before the first copy and phase 2 only after the flush; the volume
    // disappears between BeginUpdate and ExecuteUpdate, and phase 4 comes last.
    EXPECT_LT(t.IndexOf("post phase 1"), t.IndexOf("copy " + kDest1 + "KE_GUIDE\\EN\\F0.ds2"));
    EXPECT_LT(t.IndexOf("flush E:\\"), t.IndexOf("post phase 2"));
    EXPECT_LT(t.IndexOf("scsi E begin"), t.IndexOf("volume E:\\ gone"));
    EXPECT_LT(t.IndexOf("volume E:\\ gone"), t.IndexOf("scsi E execute"));
    EXPECT_LT(t.IndexOf("scsi E execute"), t.IndexOf("post phase 4"));
    // No device handle stays open and the transport's interop mutex is released.
    EXPECT_EQ(world.devices.OpenHandles(), 0);
    EXPECT_FALSE(world.mutexes.IsHeld(CScsiCommandSpti::kInteropMutexName));
}

TEST_F(DeviceIdEngine, DualUpdateWaitsShorterAndReportsNoCompletion) {
    // An empty second root, so the update runs on E alone.
    ASSERT_TRUE(Dual(""));
    // Where the single update waits 5000, 5000 and 2000 ms after the open, the dual one waits 2000
    // and 2000.
    EXPECT_EQ(Sleeps(), (std::vector<uint32_t>{1000, 200, 200, 2200, 200, 2000, 2000}));
    // No UPDPHASE_DONE is posted, though the bar still reaches 100.
    EXPECT_EQ(Phases(), (std::vector<uintptr_t>{UPDPHASE_COPYING, UPDPHASE_UPDATING}));
    EXPECT_EQ(Progress().back(), 100u);
    ExpectDurableBeforeBegin('E');
}

// One row of the failure table: how the world is arranged before the run, the one error code
// expected, whether copying began, and the exact waits.
struct FailureCase {
    const char* name;
    bool dual;
    std::function<void(UpdateWorld&)> arrange;
    uintptr_t code;
    bool copied; // the copy phase was reached
    std::vector<uint32_t> sleeps;
};

// Lets gtest name a row by its name instead of printing its bytes.
void PrintTo(const FailureCase& failure, std::ostream* os) { *os << failure.name; }

class DeviceIdEngineFailure : public DeviceIdEngine, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceIdEngineFailure, PostsItsCodeAndReturnsFalse) {
    const FailureCase& failure = GetParam();
    failure.arrange(world);

    // Checked before the run, since one case removes the second drive during it; without a second
    // drive the dual run gets an empty second root and folder.
    const bool second = world.files.HasDrive('F');
    EXPECT_FALSE(failure.dual ? (second ? Dual() : Dual("", "")) : Single());
    EXPECT_EQ(Errors(), (std::vector<uintptr_t>{failure.code}));
    const std::vector<uintptr_t> phases = Phases();
    // A failed update never announces completion.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), UPDPHASE_DONE), 0);
    EXPECT_EQ(Sleeps(), failure.sleeps);
    const std::vector<std::string> entries = world.timeline.Entries();
    const std::string posted = "post error " + std::to_string(failure.code);
    if (!failure.copied) {
        EXPECT_TRUE(phases.empty());
        EXPECT_TRUE(world.timeline.Starting("copy ").empty());
        // The code goes out first, then the window gets a second to show it.
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[entries.size() - 2], posted);
    } else {
        // Reported only after the last wait and the close: nothing follows it.
        EXPECT_EQ(entries.back(), posted);
    }
    // However the run fails, no device handle is left open.
    EXPECT_EQ(world.devices.OpenHandles(), 0);
}

// Destination of the 300-byte file on the first volume; several cases fail or unplug the drive at
// this copy.
const std::string kSecondFile = kDest1 + "KE_GUIDE\\EN\\F1.ds2";
// Copied, announced, then the drive could not be put into update mode.
const std::vector<uint32_t> kThroughOpen{1000, 200, 200, 2200, 200, 5000};

// Each case's waits show how far the run got: 1000 alone means it stopped before copying, each 200
// is one copied file, and kThroughOpen ends where the drive could not be put into update mode.
INSTANTIATE_TEST_SUITE_P(
    Codes, DeviceIdEngineFailure,
    ::testing::Values(
        FailureCase{"NoSpaceWhenRoomEqualsTheSum",
                    false,
                    [](UpdateWorld& w) {
                        // The folder exists so the free-space query succeeds; 1000 free against a
                        // 1000-byte sum is refused, since room must exceed the sum.
                        w.files.AddFolder(kDest1);
                        w.files.SetReportedFreeSpace('E', 1000);
                    },
                    UPDERR_NO_SPACE,
                    false,
                    {1000}},
        FailureCase{"DualNoSpaceOnBothVolumes",
                    true,
                    [](UpdateWorld& w) {
                        // Both volumes report 10 bytes, so neither pass starts and the error
                        // precedes any copy.
                        w.AddSecondVolume();
                        w.files.SetReportedFreeSpace('E', 10);
                        w.files.SetReportedFreeSpace('F', 10);
                    },
                    UPDERR_NO_SPACE,
                    false,
                    {1000}},
        FailureCase{"DualNoSpaceAndNoSecondVolume",
                    true,
                    [](UpdateWorld& w) { w.files.SetReportedFreeSpace('E', 10); },
                    UPDERR_NO_SPACE,
                    false,
                    {1000}},
        FailureCase{"CopyFailsWithTheDrivePresent",
                    false,
                    [](UpdateWorld& w) {
                        // A disk-full failure on the second file while the drive is still present
                        // is reported as no space, after the first file's wait.
                        w.files.FailOperation(kfw::FakeFileSystem::Operation::CopyFile, kSecondFile,
                                              kfw::win32::kDiskFull);
                    },
                    UPDERR_NO_SPACE,
                    true,
                    {1000, 200}},
        FailureCase{"RecorderPulledOutDuringTheCopy",
                    false,
                    [](UpdateWorld& w) {
                        // The drive disappears between the two chunks of the second file, so the
                        // failure reads as a disconnection.
                        w.files.SetCopyHook([&w](kfw::FakeFileSystem::CopyMoment moment, const std::string&,
                                                 const std::string& destination) {
                            if (moment == kfw::FakeFileSystem::CopyMoment::BetweenChunks && destination == kSecondFile)
                                w.files.RemoveDrive('E');
                        });
                    },
                    UPDERR_DISCONNECTED,
                    true,
                    {1000, 200}},
        FailureCase{"FailedFlushCountsAsAFailedCopy",
                    false,
                    [](UpdateWorld& w) {
                        // Flushing fails after both files were copied; the code is the same as for
                        // a failed copy, after two per-file waits.
                        w.files.FailOperation(kfw::FakeFileSystem::Operation::FlushVolume, "", kfw::win32::kIoDevice);
                    },
                    UPDERR_NO_SPACE,
                    true,
                    {1000, 200, 200}},
        FailureCase{"DriveCannotBeOpened", false,
                    [](UpdateWorld& w) { w.devices.Recorder('E')->Config().openFailures = kfw::sim::kAlways; },
                    UPDERR_CANNOT_START, true, kThroughOpen},
        FailureCase{"NoTransportForAUserWithoutRights", false, [](UpdateWorld& w) { w.system.SetAdministrator(false); },
                    UPDERR_CANNOT_START, true, kThroughOpen},
        FailureCase{"BeginUpdateRejected", false,
                    [](UpdateWorld& w) {
                        // With this value pair queued, the run stops with the waits of a failed
                        // open and UPDERR_CANNOT_START.
                        w.devices.Recorder('E')->Config().checkConditions.push_back({0xE4, 0x00});
                    },
                    UPDERR_CANNOT_START, true, kThroughOpen},
        FailureCase{"ExecuteUpdateRejected",
                    false,
                    [](UpdateWorld& w) {
                        // With this pair the run gets one more 5000 ms wait past kThroughOpen and
                        // ends with UPDERR_FAILED.
                        w.devices.Recorder('E')->Config().checkConditions.push_back({0xE4, 0x03});
                    },
                    UPDERR_FAILED,
                    true,
                    {1000, 200, 200, 2200, 200, 5000, 5000}},
        FailureCase{"DualExecuteUpdateRejected",
                    true,
                    [](UpdateWorld& w) {
                        // The same rejection in a dual run without a second drive shows the dual
                        // waits of 2000 and 2000 instead.
                        w.devices.Recorder('E')->Config().checkConditions.push_back({0xE4, 0x03});
                    },
                    UPDERR_FAILED,
                    true,
                    {1000, 200, 200, 2200, 200, 2000, 2000}},
        FailureCase{"DualSecondPassFailsWithSecondDriveGone",
                    true,
                    [](UpdateWorld& w) {
                        // The first pass fails on E's second file; the hook then removes F before
                        // its first copy, so the second pass copies nothing and adds no 200 ms
                        // wait.
                        w.AddSecondVolume();
                        w.files.FailOperation(kfw::FakeFileSystem::Operation::CopyFile, kSecondFile,
                                              kfw::win32::kDiskFull);
                        // The second volume goes away just as the second pass starts.
                        w.files.SetCopyHook([&w](kfw::FakeFileSystem::CopyMoment moment, const std::string&,
                                                 const std::string& destination) {
                            if (moment == kfw::FakeFileSystem::CopyMoment::Before && destination[0] == 'F')
                                w.files.RemoveDrive('F');
                        });
                    },
                    UPDERR_DISCONNECTED,
                    true,
                    {1000, 200}}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(DeviceIdEngine, FailedOpenStillWaitsAndClosesAndSendsNothing) {
    // Even with the open failing, the 5000 ms wait is taken, and no request reaches the device.
    world.devices.Recorder('E')->Config().openFailures = kfw::sim::kAlways;
    EXPECT_FALSE(Single());
    EXPECT_EQ(Sleeps(), (std::vector<uint32_t>{1000, 200, 200, 2200, 200, 5000}));
    EXPECT_TRUE(world.devices.Requests().empty());
}

// With the volume never going away, the poll gives up after 13 volume queries and ten 500 ms
// waits; the drive stays open through the following 5000 ms wait, is closed after it, and
// ExecuteUpdate is never sent.
TEST_F(DeviceIdEngine, VolumeThatStaysFailsAfterThirteenQueriesAndClosesAfterTheWait) {
    world.devices.Recorder('E')->Config().goneAfterBeginMs = std::nullopt; // accepts BeginUpdate but keeps its volume
    std::vector<int> openAtSleep;
    // Records how many device handles are open at each sleep.
    world.clock.SetSleepHook(
        [this, &openAtSleep](uint64_t, uint32_t) { openAtSleep.push_back(world.devices.OpenHandles()); });

    EXPECT_FALSE(Single());

    EXPECT_EQ(Errors(), (std::vector<uintptr_t>{UPDERR_CANNOT_START}));
    EXPECT_EQ(world.files.Operations(kfw::FakeFileSystem::Operation::GetVolumeInformation).size(), 13u);
    std::vector<uint32_t> expected{1000, 200, 200, 2200, 200};
    expected.insert(expected.end(), 10, 500);
    expected.push_back(5000);
    EXPECT_EQ(Sleeps(), expected);
    // Still open through the last wait, closed only afterwards.
    ASSERT_FALSE(openAtSleep.empty());
    EXPECT_EQ(openAtSleep.back(), 1);
    EXPECT_EQ(world.devices.OpenHandles(), 0);
    EXPECT_EQ(world.devices.Recorder('E')->ExecutedUpdates(), 0);
}

struct VolumeCase {
    const char* name;
    int answersBeforeGone; // queries that still see the volume; -1: never gone
    uint32_t error;        // the error of the failing query
    // entered is the run's result; queries and waits are the expected volume queries and 500 ms
    // sleeps.
    bool entered;
    size_t queries;
    size_t waits;
};

void PrintTo(const VolumeCase& volume, std::ostream* os) { *os << volume.name; }

class EnterUpdateModePoll : public DeviceIdEngine, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(EnterUpdateModePoll, JudgesTheVolumeQuery) {
    const VolumeCase& c = GetParam();
    world.devices.Recorder('E')->Config().goneAfterBeginMs = std::nullopt;
    if (c.answersBeforeGone < 0) {
        // Every query fails with this error; AccessDenied is taken to mean the volume is still
        // there.
        world.files.FailOperation(kfw::FakeFileSystem::Operation::GetVolumeInformation, "", c.error);
    } else {
        // Queries up to answersBeforeGone succeed and the next one fails: 4 gives four answers and
        // a failing fifth query.
        world.files.FailNthCall(kfw::FakeFileSystem::Operation::GetVolumeInformation, c.answersBeforeGone + 1, c.error);
    }
    // The default system must be one that polls, or no query would be made.
    ASSERT_TRUE(Engine().WaitsForVolume());
    // The update opens the drive and reaches the poll through BeginUpdate.
    const bool entered = Single(false);
    EXPECT_EQ(entered, c.entered);
    EXPECT_EQ(world.files.Operations(kfw::FakeFileSystem::Operation::GetVolumeInformation).size(), c.queries);
    const std::vector<uint32_t> sleeps = Sleeps();
    // The rows fit this pattern: from the fourth query on, each query that still finds the volume
    // is followed by 500 ms, so 5 queries give 1 wait and a volume that stays gives 13 queries and
    // 10 waits; NotReady and InvalidParameter both count as gone.
    EXPECT_EQ(static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), 500u)), c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Volume, EnterUpdateModePoll,
    ::testing::Values(VolumeCase{"GoneAtOnceNotReady", 0, kfw::win32::kNotReady, true, 1, 0},
                      VolumeCase{"GoneAtOnceInvalidParameter", 0, kfw::win32::kInvalidParameter, true, 1, 0},
                      VolumeCase{"GoneOnTheThirdImmediateQuery", 2, kfw::win32::kNotReady, true, 3, 0},
                      VolumeCase{"GoneOnTheFifthQuery", 4, kfw::win32::kNotReady, true, 5, 1},
                      VolumeCase{"OtherErrorsMeanTheVolumeIsThere", -1, kfw::win32::kAccessDenied, false, 13, 10}),
    [](const ::testing::TestParamInfo<VolumeCase>& param) { return std::string(param.param.name); });

TEST_F(DeviceIdEngine, WindowsNinetyEightAndMeDoNotPollTheVolume) {
    // Versions 4.10 and 4.90, each with its own world, window and folders.
    for (uint32_t minor : {10u, 90u}) {
        UpdateWorld oldSystem;
        oldSystem.AddPackageFiles({700, 300});
        oldSystem.system.SetVersion(4, minor);
        oldSystem.devices.Recorder('E')->Config().goneAfterBeginMs =
            std::nullopt; // the volume stays: polling would fail
        RecordingWindow oldWindow{oldSystem.timeline};
        CResourceData oldFolders{oldSystem.platform};
        // The system would choose no transport below version 5; the engine's
        // own logic is what is checked here.
        CUpdateFirmwareDeviceID oldEngine(oldSystem.platform, &oldWindow, oldFolders,
                                          std::make_unique<CScsiCommandSpti>(oldSystem.platform));
        EXPECT_FALSE(oldEngine.WaitsForVolume());
        EXPECT_TRUE(oldEngine.UpdateSingle("E:", oldSystem.fileList, kDest1, true)) << minor;
        EXPECT_TRUE(oldSystem.files.Operations(kfw::FakeFileSystem::Operation::GetVolumeInformation).empty());
        // A fixed 1000 ms wait takes the poll's place between the 200 and the first 5000.
        EXPECT_EQ(oldSystem.clock.Sleeps(), (std::vector<uint32_t>{1000, 200, 200, 2200, 200, 1000, 5000, 5000, 2000}));
    }
    // At version 5.0 the engine polls again.
    UpdateWorld windows2000;
    windows2000.system.SetVersion(5, 0);
    RecordingWindow w{windows2000.timeline};
    CResourceData f{windows2000.platform};
    EXPECT_TRUE(CUpdateFirmwareDeviceID(windows2000.platform, &w, f).WaitsForVolume());
}

TEST_F(DeviceIdEngine, MissingUpdateFolderCountsAsRoomAndIsCreated) {
    world.files.SetReportedFreeSpace('E', 10); // would be too little if it could be asked
    ASSERT_TRUE(Single());
    // The first free-space entry is the failed query on the missing folder; the copy then creates
    // the folder.
    EXPECT_EQ(world.timeline.Starting("space ").front(), "space " + kDest1 + " failed");
    EXPECT_TRUE(world.files.IsFolder("E:\\System\\Update\\KE_GUIDE\\EN"));
}

TEST_F(DeviceIdEngine, FreeSpaceComparesAWrappingThirtyTwoBitSum) {
    world.files.AddFolder(kDest1);
    std::vector<UPDATE_FILE_INFO> huge{{"a", "C:\\a", 0xFFFFFFFFu, 0, 0}, {"b", "C:\\b", 2, 0, 0}};
    world.files.SetReportedFreeSpace('E', 2); // the sum wraps to 1
    // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so 2 free exceeds the sum and 1 free, being equal,
    // does not.
    EXPECT_TRUE(Engine().HasFreeSpace(kDest1, huge));
    world.files.SetReportedFreeSpace('E', 1);
    EXPECT_FALSE(Engine().HasFreeSpace(kDest1, huge));
    world.files.SetReportedFreeSpace('E', 1001);
    // A bare root works as the folder too: 1001 free exceeds 1000.
    EXPECT_TRUE(Engine().HasFreeSpace("E:", world.fileList));
}

// E's 10 bytes cannot hold 1000, so the dual update skips E, copies both files to F and begins the
// update only on F's recorder.
TEST_F(DeviceIdEngine, DualMovesToTheSecondVolumeWhenTheFirstIsFull) {
    world.AddSecondVolume();
    world.files.SetReportedFreeSpace('E', 10);

    ASSERT_TRUE(Dual());
    EXPECT_TRUE(world.files.FilesUnder("E:\\").empty());
    EXPECT_EQ(world.files.FilesUnder(kDest2).size(), 2u);
    EXPECT_EQ(world.devices.Recorder('E')->BegunUpdates(), 0);
    EXPECT_EQ(world.devices.Recorder('F')->BegunUpdates(), 1);
    EXPECT_EQ(world.devices.Recorder('F')->ExecutedUpdates(), 1);
    ExpectDurableBeforeBegin('F');
}

TEST_F(DeviceIdEngine, DualCopiesEverythingAgainToTheSecondVolumeAfterAFailedCopy) {
    world.AddSecondVolume();
    world.files.FailOperation(kfw::FakeFileSystem::Operation::CopyFile, kSecondFile, kfw::win32::kDiskFull);
    // The second pass goes ahead whatever the second volume says of its room.
    world.files.SetReportedFreeSpace('F', 10);

    ASSERT_TRUE(Dual());
    // The bar starts again at 30 for the second pass.
    EXPECT_EQ(Progress(), (std::vector<uintptr_t>{30, 54, 79, 30, 54, 79, 79, 89, 100}));
    EXPECT_TRUE(world.files.Exists(kDest1 + "KE_GUIDE\\EN\\F0.ds2")); // left where it was
    EXPECT_EQ(world.files.FilesUnder(kDest2).size(), 2u);
    EXPECT_EQ(world.devices.Recorder('F')->BegunUpdates(), 1);
    EXPECT_EQ(world.devices.Recorder('E')->BegunUpdates(), 0);
    EXPECT_TRUE(Errors().empty());
    // Only the first volume's room is asked; the second pass makes no query of F.
    EXPECT_EQ(world.timeline.Starting("space "), std::vector<std::string>{"space E:\\ 65536"});
    // What stays on the first volume is on its medium before BeginUpdate
    // takes both volumes away.
    const int flushFirst = world.timeline.IndexOf("flush E:\\");
    EXPECT_GE(flushFirst, 0);
    EXPECT_LT(flushFirst, world.timeline.IndexOf("copy " + kDest2 + "KE_GUIDE\\EN\\F0.ds2"));
    ExpectDurableBeforeBegin('F');
}

TEST_F(DeviceIdEngine, PercentOfAListPastFourGigabytesIsExact) {
    // 3 GiB of the list are behind, 4 GiB in all: 30 + 52.5.. at the start,
    // middle and end of this file. Anything narrower than 64 bits loses it.
    world.files.AddFile("C:\\Temp\\big.bin", std::vector<uint8_t>(1000, 1));
    const uint64_t gib = uint64_t{1} << 30;
    ASSERT_TRUE(Engine().CopyWithProgress(kDest1 + "big.bin", "C:\\Temp\\big.bin", 3 * gib, 4 * gib));
    // 70 x 3 GiB alone exceeds 2^32; 30 + 3/4 x 70 = 82.5 truncates to 82, and the 1000-byte file
    // moves none of the three posts.
    EXPECT_EQ(Progress(), (std::vector<uintptr_t>{82, 82, 82}));
    // Ending exactly at the list's total gives 100.
    Engine().CopyWithProgress(kDest1 + "big.bin", "C:\\Temp\\big.bin", 4 * gib - 1000, 4 * gib);
    EXPECT_EQ(Progress().back(), 100u);
}

TEST_F(DeviceIdEngine, DestinationFolderWithoutATrailingBackslashGetsOne) {
    // The engine adds the missing backslash, so the files land under kDest1.
    ASSERT_TRUE(Engine().UpdateSingle("E:", world.fileList, "E:\\System\\Update", false));
    EXPECT_TRUE(world.files.Exists(kDest1 + "KE_GUIDE\\EN\\F0.ds2"));
    EXPECT_TRUE(world.files.Exists(kDest1 + "KE_GUIDE\\EN\\F1.ds2"));
}

TEST_F(DeviceIdEngine, ListOfZeroBytesShowsAFullBarInsteadOfDividingByZero) {
    world.AddPackageFiles({0});
    ASSERT_TRUE(Single());
    // Each of the file's three posts reads 100.
    EXPECT_EQ(Progress(), (std::vector<uintptr_t>{100, 100, 100}));
}

TEST_F(DeviceIdEngine, EmptyListStillStartsTheUpdate) {
    world.fileList.clear();
    ASSERT_TRUE(Single());
    // With no files there is no progress and no per-file wait, yet the update is still executed
    // once.
    EXPECT_TRUE(Progress().empty());
    EXPECT_EQ(Sleeps(), (std::vector<uint32_t>{1000, 2200, 200, 5000, 5000, 2000}));
    EXPECT_EQ(world.devices.Recorder('E')->ExecutedUpdates(), 1);
}

} // namespace
