/*
 * Tests the silent updater CFwUpBaseSilent and the start-up routine that uses it, on
 * SilentFixture's fake recorders, file system, registry, resources and virtual clock. Each test
 * arranges the world, calls Run() (or app.Run for start-up), then checks the flags left behind,
 * the error boxes, the progress view and what reached the recorder. Parameter tables cover
 * outcomes, stop requests at each wait, the version and model rule, and the exit-code and wizard
 * hand-off. Destroying `silent` is what removes the AppID keys, extracted files and loaded
 * libraries, so cleanup checks come after silent.reset().
 */
#include "app/CFwUpBaseSilent.h"

#include "app/tests/SilentFixture.h"
#include "system/AppIdRegistration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfw::FakeFileSystem;
using kfw::RegistryHive;
using kfw::sim::RecorderModel;
using silent_test::EnglishTexts;
using silent_test::kUpdateFolder;
using silent_test::SilentFixture;

// Expected texts are taken from the English glossary by ID, so the tests follow the glossary
// instead of fixed strings.
const std::string kNoSpaceText = EnglishTexts().at(13018);
const std::string kCannotStartText = EnglishTexts().at(13016);
const std::string kFailedText = EnglishTexts().at(13017);
const std::string kDisconnectedText = EnglishTexts().at(13002);

// What the dialog's error box says; its caption is the program's name.
std::string DialogBox(const std::string& text) { return "kestrel-fwup|" + text; }

// The two keys of the application identity (the AppID folder itself is the
// system's and stays).
bool AppIdKeysPresent(kfw::FakeRegistry& registry) {
    // Either key left counts as present, so false means both keys are gone.
    return registry.KeyExists(RegistryHive::ClassesRoot, std::string("AppID\\") + kAppIdGuid) ||
           registry.KeyExists(RegistryHive::ClassesRoot, "AppID\\kestrel-fwup");
}

// Looks through every request sent to the drive for the CDB pair {0xE2, 0x02}.
// RecorderThatMustRestartIsToldSoAndNotUpdated pairs it with RestartRequests() == 1.
bool SentRestart(const kfw::sim::RecorderDeviceIo& devices, char drive) {
    const auto requests = devices.RequestsTo(drive);
    return std::any_of(requests.begin(), requests.end(), [](const kfw::sim::RecorderDeviceIo::Request& r) {
        return r.cdb[0] == 0xE2 && r.cdb[1] == 0x02;
    });
}

// Any request whose first CDB byte is 0xE4 counts, whatever the second byte. Tests use this to
// prove that no update command reached a drive.
bool SentUpdateControl(const kfw::sim::RecorderDeviceIo& devices, char drive) {
    const auto requests = devices.RequestsTo(drive);
    return std::any_of(requests.begin(), requests.end(),
                       [](const kfw::sim::RecorderDeviceIo::Request& r) { return r.cdb[0] == 0xE4; });
}

// ---------------------------------------------------------------------------
// Every outcome of a silent run as the start-up routine sees it.

struct OutcomeCase {
    const char* name;
    // Runs on the fixture before Run(), to set up the situation of the row.
    std::function<void(SilentFixture&)> arrange;
    std::vector<std::string> shown;       // the controller's own boxes
    std::vector<std::string> dialogBoxes; // boxes of the progress dialog
    bool dialog;                          // a progress dialog was made
    // Checked against both IsInitFailed and HasInitFailed, which must agree.
    bool initFailed;
    bool wizardNeeded;
    // 0 only in the UpdateSucceeds row.
    int exitCode;
};

// Lets gtest print the row name instead of a byte dump when a case fails.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

void RecorderAtE(SilentFixture& w) { w.AddRecorder('E'); }

class SilentOutcomeTest : public SilentFixture, public ::testing::WithParamInterface<OutcomeCase> {};

// Every controller box must carry the program caption and the error icon. Dialog boxes exist only
// when a progress view was made, and that view must be destroyed by the end of the run.
TEST_P(SilentOutcomeTest, RunEndsWithTheFlagsAndMessagesOfItsSituation) {
    const OutcomeCase& c = GetParam();
    c.arrange(*this);
    CFwUpBaseSilent& run = Run();

    EXPECT_EQ(run.IsInitFailed(), c.initFailed);
    EXPECT_EQ(run.IsWizardNeeded(), c.wizardNeeded);
    EXPECT_EQ(run.GetExitCode(), c.exitCode);
    EXPECT_EQ(run.HasInitFailed(), c.initFailed);
    EXPECT_EQ(messages.Texts(), c.shown);
    for (const auto& message : messages.Messages()) {
        EXPECT_EQ(message.caption, "kestrel-fwup");
        EXPECT_EQ(message.icon, kfw::MessageIcon::Error);
    }
    const std::vector<kfw::ProgressViewRecord> made = views.Views();
    ASSERT_EQ(made.size(), c.dialog ? 1u : 0u);
    if (c.dialog) {
        EXPECT_EQ(made.front().errors, c.dialogBoxes);
        EXPECT_TRUE(made.front().destroyed);
    }
}

// Initialisation failures show one controller box, make no dialog and still set the wizard flag. A
// product-ID package, a required restart or a recorder needing no update hands over to the wizard.
// No recorder, another device ID or a refused model ends with neither. Failures during the update
// show their text inside the progress dialog.
const OutcomeCase kOutcomes[] = {
    {"ExtractionFails",
     [](SilentFixture& w) {
         RecorderAtE(w);
         // A wrong reported size for a resource extracted at start-up makes initialisation fail.
         w.resources.SetReportedSize(kResourceTypeBin, IDR_BIN_WIZARD1_JPEG, 21);
     },
     {"Apprication Error(0x00010008)"},
     {},
     false,
     true,
     true,
     1},
    {"SystemNotSupported",
     [](SilentFixture& w) {
         RecorderAtE(w);
         w.SetVersion(4, 90);
         w.system.SetAdministrator(false); // only the first failed check speaks
     },
     {EnglishTexts().at(13006)},
     {},
     false,
     true,
     true,
     1},
    {"NotAdministrator",
     [](SilentFixture& w) {
         RecorderAtE(w);
         w.system.SetAdministrator(false);
     },
     {EnglishTexts().at(13001)},
     {},
     false,
     true,
     true,
     1},
    {"ProductIdPackage",
     [](SilentFixture& w) {
         RecorderAtE(w);
         // A product-ID package leaves the drives to the wizard, so the run stops before any
         // device work.
         w.AddPackage("[FIRMWARE]\r\nPID=0111\r\nTarget=FIRM\r\nVersion=1.06\r\n", 3);
     },
     {},
     {},
     false,
     false,
     true,
     1},
    {"DeviceIdPackageWithoutRecorder", [](SilentFixture&) {}, {}, {}, false, false, false, 1},
    {"RecorderOfAnotherDeviceId",
     [](SilentFixture& w) { w.AddRecorder('E').Config().deviceId = 0x36; },
     {},
     {},
     false,
     false,
     false,
     1},
    {"ModelNotAccepted",
     [](SilentFixture& w) {
         RecorderAtE(w);
         // The model list does not contain the recorder's model, so the run ends without the
         // wizard.
         w.AddPackage(std::string(SilentFixture::kNewerFirmware) + "TargetModel=DR-200, DR-300\r\n", 3);
     },
     {},
     {},
     false,
     false,
     false,
     1},
    {"RecorderMustRestart",
     [](SilentFixture& w) { w.AddRecorder('E').Config().statusRecord[6] = 3; },
     {},
     {},
     false,
     false,
     true,
     1},
    {"RecorderNeedsNoUpdate",
     [](SilentFixture& w) { w.AddRecorder('E').Config().firmwareVersion = "1.06    "; },
     {},
     {},
     false,
     false,
     true,
     1},
    {"UpdateSucceeds", RecorderAtE, {}, {}, true, false, false, 0},
    {"UpdateFailsRecorderUnplugged",
     [](SilentFixture& w) {
         RecorderAtE(w);
         // Pulled out in the middle of the second file.
         w.files.SetCopyHook([&w](FakeFileSystem::CopyMoment moment, const std::string& source, const std::string&) {
             if (moment == FakeFileSystem::CopyMoment::BetweenChunks && source.find("KEG_1") != std::string::npos) {
                 // Removing both the drive and the device makes the copy and every later device
                 // request fail.
                 w.files.RemoveDrive('E');
                 w.devices.Remove('E');
             }
         });
     },
     {},
     {DialogBox(kDisconnectedText)},
     true,
     false,
     false,
     1},
    {"UpdateFailsNoSpace",
     [](SilentFixture& w) {
         RecorderAtE(w);
         w.files.AddFolder("E:\\System\\Update");
         w.files.SetFreeSpace('E', 300); // the three files need strictly more
     },
     {},
     {DialogBox(kNoSpaceText)},
     true,
     false,
     false,
     1},
    {"UpdateFailsRecorderRefusesToBegin",
     [](SilentFixture& w) {
         // A refusal keyed on {0xE4, 0x00} gives the cannot-start text (13016). The {0xE4, 0x03}
         // row below gives the failed text (13017).
         w.AddRecorder('E').Config().checkConditions.push_back({0xE4, 0x00});
     },
     {},
     {DialogBox(kCannotStartText)},
     true,
     false,
     false,
     1},
    {"UpdateFailsRecorderCannotExecute",
     [](SilentFixture& w) {
         w.AddRecorder('E').Config().checkConditions.push_back({0xE4, 0x03});
     },
     {},
     {DialogBox(kFailedText)},
     true,
     false,
     false,
     1},
    {"UpdateFailsExtractingContents",
     [](SilentFixture& w) {
         RecorderAtE(w);
         // This wrong size only hits extraction during the update, so the error appears in the
         // dialog and not at start-up.
         w.resources.SetReportedSize(kResourceTypeBin, 252, 99);
     },
     {},
     {DialogBox("Apprication Error(0x00010002)")},
     true,
     false,
     false,
     1},
};

INSTANTIATE_TEST_SUITE_P(Situations, SilentOutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<OutcomeCase>& param) {
                             return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// The rows whose side effects need more than the flags.

TEST_F(SilentFixture, ProductIdPackageLeavesTheDrivesAlone) {
    AddRecorder('E');
    AddPackage("[FIRMWARE]\r\nPID=0111\r\nTarget=FIRM\r\n", 3);
    Run();
    EXPECT_TRUE(devices.Requests().empty());
    EXPECT_TRUE(silent->GetTargetDrive().empty());
}

// The restart order goes out once. No update command is sent, nothing is written to E:, and the
// progress loop never runs.
TEST_F(SilentFixture, RecorderThatMustRestartIsToldSoAndNotUpdated) {
    RecorderModel& recorder = AddRecorder('E');
    recorder.Config().statusRecord[6] = 3;
    Run();
    EXPECT_TRUE(SentRestart(devices, 'E'));
    EXPECT_EQ(recorder.RestartRequests(), 1);
    EXPECT_FALSE(SentUpdateControl(devices, 'E'));
    EXPECT_TRUE(files.FilesUnder("E:\\").empty());
    EXPECT_EQ(views.LoopCount(), 0u);
}

TEST_F(SilentFixture, OnlyStatusByteSixAsksForARestart) {
    // Byte 6 alone decides; the other bytes may hold anything.
    RecorderModel& recorder = AddRecorder('E');
    // Only index 6 differs, and its value 2 asks for no restart.
    recorder.Config().statusRecord = {3, 3, 3, 3, 3, 3, 2, 3};
    Run();
    EXPECT_FALSE(SentRestart(devices, 'E'));
    EXPECT_EQ(recorder.ExecutedUpdates(), 1);
}

// An unreadable status record counts as no restart, so the update runs and the exit code is 0.
TEST_F(SilentFixture, StatusRecordThatCannotBeReadCountsAsNoRestart) {
    RecorderModel& recorder = AddRecorder('E');
    recorder.Config().checkConditions.push_back({0xE0, 0x01});
    recorder.Config().statusRecord[6] = 3;
    CFwUpBaseSilent& run = Run();
    EXPECT_FALSE(SentRestart(devices, 'E'));
    EXPECT_EQ(recorder.ExecutedUpdates(), 1);
    EXPECT_EQ(run.GetExitCode(), 0);
}

// With the default recorder (version 1.05, model DR-100), the run succeeds with no boxes. The view
// shows the four statuses in order and ends with a full bar. Each of the three files reaches the
// update folder.
TEST_F(SilentFixture, SuccessfulUpdateShowsTheCompletionTextWithThePackageVersion) {
    RecorderModel& recorder = AddRecorder('E');
    CFwUpBaseSilent& run = Run();

    EXPECT_EQ(run.GetExitCode(), 0);
    EXPECT_FALSE(run.IsWizardNeeded());
    EXPECT_EQ(run.GetTargetDrive(), "E:");
    EXPECT_EQ(run.GetDeviceModel(), "DR-100");
    EXPECT_EQ(run.GetDeviceVersion(), (FIRM_VERSION{1, 5, 0}));
    EXPECT_TRUE(messages.Texts().empty());

    const kfw::ProgressViewRecord view = OnlyView();
    EXPECT_EQ(view.caption, "Firmware Update");
    // Standalone: it places itself in the middle of the desktop.
    EXPECT_TRUE(view.topmost);
    EXPECT_TRUE(view.centred);
    EXPECT_TRUE(view.shown);
    EXPECT_EQ(view.statuses, (std::vector<std::string>{"", "Preparing the update.", "Updating the firmware.",
                                                       "The firmware has been successfully updated to version 1.06."}));
    // Phase 4: the bar stands full, without a number and without moving.
    EXPECT_EQ(view.bar, 100);
    EXPECT_EQ(view.percent, "");
    EXPECT_FALSE(view.marquee);
    EXPECT_TRUE(view.errors.empty());

    // Every contents file went below the recorder's update folder.
    EXPECT_EQ(files.FilesUnder(kUpdateFolder).size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string path = std::string(kUpdateFolder) + "KE_GUIDE\\EN\\KEG_" + std::to_string(i) + ".ds2";
        // File i holds 100 bytes, each of value i.
        EXPECT_EQ(files.Contents(path), std::vector<uint8_t>(100, static_cast<uint8_t>(i))) << path;
    }
    EXPECT_EQ(recorder.BegunUpdates(), 1);
    EXPECT_EQ(recorder.ExecutedUpdates(), 1);
    // Minutes of waiting, none of it real; the full bar stands 2 s at the end.
    EXPECT_GT(clock.TotalSlept(), 15000u);
    EXPECT_EQ(clock.Sleeps().back(), 2000u);
}

// The version letter of the package is kept as written in the completion text.
TEST_F(SilentFixture, CompletionTextCarriesTheVersionLetter) {
    AddPackage("[FIRMWARE]\r\nDeviceID=35\r\nType=FACTORY\r\nVersion=2.03c\r\n", 1);
    AddRecorder('E');
    Run();
    EXPECT_EQ(OnlyView().status, "The firmware has been successfully updated to version 2.03c.");
}

// The progress window fails in two ways: creation fails, or the maker returns nothing. Both end
// with exit code 1 before any update command or file reaches E:. Resetting `silent` lets the next
// iteration start a new run.
TEST_F(SilentFixture, ProgressWindowThatCannotBeMadeEndsTheRunAsAFailedUpdate) {
    RecorderModel& recorder = AddRecorder('E');
    const std::function<void()> arrangements[] = {
        [this] { views.FailCreate(true); },
        [this] { views.MakeNothing(true); },
    };
    for (size_t i = 0; i < std::size(arrangements); ++i) {
        SCOPED_TRACE(i);
        arrangements[i]();
        CFwUpBaseSilent& run = Run();
        EXPECT_EQ(run.GetExitCode(), 1);
        EXPECT_FALSE(run.IsWizardNeeded());
        EXPECT_FALSE(SentUpdateControl(devices, 'E'));
        EXPECT_EQ(recorder.ExecutedUpdates(), 0);
        EXPECT_TRUE(files.FilesUnder("E:\\").empty());
        silent.reset();
    }
}

// Runs on system version 5.0, where a window carrying the hot-plug library's caption is open as
// handle 7. After a failed update, windows are not even enumerated. After a success, one quit
// request goes to window 7.
TEST_F(SilentFixture, WindowsTwoThousandHotPlugWarningIsClosedOnlyAfterSuccess) {
    SetVersion(5, 0);
    libraries.AddLibrary("HOTPLUG.DLL", {{}, {}, {{"#330", "Unsafe Removal of Device"}}});
    windows.SetWindows({{7, "Unsafe Removal of Device"}});

    AddRecorder('E').Config().checkConditions.push_back({0xE4, 0x03});
    Run();
    EXPECT_EQ(silent->GetExitCode(), 1);
    EXPECT_EQ(windows.Enumerations(), 0);

    silent.reset();
    // Left in update mode by the refused ExecuteUpdate, the recorder is
    // plugged in again and now takes the update.
    devices.Remove('E');
    // A fresh recorder model at E:, since the first one is still in update mode.
    devices.AddRecorder('E', 1);
    Run();
    EXPECT_EQ(silent->GetExitCode(), 0);
    EXPECT_EQ(windows.QuitRequests(), std::vector<uint64_t>{7});
}

// The volume with the lowest disk number wins: G: (2) before F: (3) and E: (4). The other two
// volumes get neither files nor update commands.
TEST_F(SilentFixture, OfTwoVolumesOfTheRecorderOnlyTheLowestDiskIsUpdated) {
    RecorderModel& onE = AddRecorder('E', 4);
    RecorderModel& onG = AddRecorder('G', 2);
    RecorderModel& onF = AddRecorder('F', 3);
    CFwUpBaseSilent& run = Run();

    EXPECT_EQ(run.GetExitCode(), 0);
    EXPECT_EQ(run.GetTargetDrive(), "G:");
    EXPECT_EQ(files.FilesUnder("G:\\System\\Update\\").size(), 3u);
    EXPECT_TRUE(files.FilesUnder("E:\\").empty());
    EXPECT_TRUE(files.FilesUnder("F:\\").empty());
    EXPECT_EQ(onG.ExecutedUpdates(), 1);
    EXPECT_EQ(onE.BegunUpdates() + onF.BegunUpdates(), 0);
    EXPECT_FALSE(SentUpdateControl(devices, 'E'));
    EXPECT_FALSE(SentUpdateControl(devices, 'F'));
}

// After a successful run, the AppID keys, extracted temporary files and one library are present.
// Destruction removes all of them, but the files on the recorder stay.
TEST_F(SilentFixture, DestructionRemovesTheAppIdKeysAndEveryExtractedFile) {
    AddRecorder('E');
    Run();
    ASSERT_EQ(silent->GetExitCode(), 0);
    EXPECT_TRUE(AppIdKeysPresent(registry));
    EXPECT_FALSE(TempFiles().empty());
    EXPECT_EQ(libraries.LoadedCount(), 1); // the AutoPlay library

    silent.reset();
    EXPECT_FALSE(AppIdKeysPresent(registry));
    // No completion marker either: a silent run never writes one.
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    EXPECT_FALSE(files.Exists("C:\\Temp\\KFW"));
    EXPECT_EQ(libraries.LoadedCount(), 0);
    // What went to the recorder stays there.
    EXPECT_EQ(files.FilesUnder(kUpdateFolder).size(), 3u);
}

// SIGINT or SIGTERM, as the run sees them: before BeginUpdate the run stops
// at once and undoes its start-up; from BeginUpdate on it goes to the end.
struct StopCase {
    const char* name;
    // Arranges for the request to come at the moment of the case.
    std::function<void(SilentFixture&, RecorderModel&)> arrange;
    // True when the stop arrives once BeginUpdate has been sent, so the run goes on to the end.
    bool updateStarted;
};

void PrintTo(const StopCase& moment, std::ostream* out) { *out << moment.name; }

class StopRequestTest : public SilentFixture, public ::testing::WithParamInterface<StopCase> {};

// Whatever the moment of the stop, destroying the run afterwards removes the keys, files, folder
// and libraries.
TEST_P(StopRequestTest, BeforeBeginUpdateTheRunStopsAndUndoesEverythingAfterItFinishes) {
    RecorderModel& recorder = AddRecorder('E');
    GetParam().arrange(*this, recorder);
    Run();

    if (GetParam().updateStarted) {
        EXPECT_EQ(recorder.BegunUpdates(), 1);
        EXPECT_EQ(recorder.ExecutedUpdates(), 1);
        EXPECT_EQ(silent->GetExitCode(), 0);
    } else {
        EXPECT_EQ(recorder.BegunUpdates(), 0);
        EXPECT_EQ(silent->GetExitCode(), 1);
        // Allows either no wizard at all, or the wizard flag only together with an initialisation
        // failure.
        EXPECT_FALSE(silent->IsWizardNeeded() && !silent->HasInitFailed()); // no wizard either
        // Stopping is no error to confirm in a box.
        EXPECT_TRUE(messages.Texts().empty());
        for (const kfw::ProgressViewRecord& view : views.Views()) EXPECT_TRUE(view.errors.empty());
    }
    silent.reset();
    EXPECT_FALSE(AppIdKeysPresent(registry));
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    EXPECT_FALSE(files.Exists("C:\\Temp\\KFW"));
    EXPECT_EQ(libraries.LoadedCount(), 0);
}

// The waits of a run, in order: 200 ms per extracted file, 1000 before the
// copy, 200 per copied file, 2200 after the copy.
void RequestAtSleep(SilentFixture& fixture, uint32_t afterMs, uint32_t requestAtMs) {
    // `seen` is shared by the copies of the hook. It starts true when afterMs is 0, so the first
    // sleep of requestAtMs triggers the stop. For Copying (1000, 200), the 200 ms extraction waits
    // are ignored, and the first 200 ms wait after the 1000 ms wait requests the stop.
    auto seen = std::make_shared<bool>(afterMs == 0);
    // Called with the tick and the length of each virtual sleep; only the length is used.
    fixture.clock.SetSleepHook([&fixture, seen, afterMs, requestAtMs](uint64_t, uint32_t slept) {
        if (slept == afterMs)
            *seen = true;
        else if (*seen && slept == requestAtMs)
            fixture.stop.Request();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopRequestTest,
    ::testing::Values(
        StopCase{"StartUp", [](SilentFixture& f, RecorderModel&) { f.stop.Request(); }, false},
        StopCase{"Extracting", [](SilentFixture& f, RecorderModel&) { RequestAtSleep(f, 0, 200); }, false},
        StopCase{"Copying", [](SilentFixture& f, RecorderModel&) { RequestAtSleep(f, 1000, 200); }, false},
        StopCase{"CopyDone", [](SilentFixture& f, RecorderModel&) { RequestAtSleep(f, 0, 2200); }, false},
        StopCase{"AfterBeginUpdate",
                 [](SilentFixture& f, RecorderModel&) {
                     // The stop is requested while the request {0xE4, 0x00} is being handled. By
                     // then the update has begun, so the run finishes with one begun and one
                     // executed update and exit code 0.
                     f.devices.SetCommandHook([&f](char, const kfw::ScsiRequest& request) {
                         if (request.cdb[0] == 0xE4 && request.cdb[1] == 0x00)
                             f.stop.Request();
                     });
                 },
                 true}),
    [](const ::testing::TestParamInfo<StopCase>& moment) { return std::string(moment.param.name); });

// Three 200 ms extraction waits, the 1000 ms wait and one 200 ms copy wait add up to 1800 ms. That
// is under 2000, and only one file was copied.
TEST_F(SilentFixture, StopDuringTheCopyLeavesTheCopiedFilesButNoMore) {
    AddRecorder('E');
    RequestAtSleep(*this, 1000, 200);
    Run();
    // The first file was copied before the request; nothing after it.
    EXPECT_EQ(files.FilesUnder(kUpdateFolder).size(), 1u);
    EXPECT_LT(clock.TotalSlept(), 2000u);
}

// The unpadded "1.06" equals the package version, so the wizard is needed. Destruction still
// removes the temporary files and the keys.
TEST_F(SilentFixture, RunsThatEndWithoutAnUpdateLeaveNothingBehindEither) {
    AddRecorder('E').Config().firmwareVersion = "1.06";
    Run();
    ASSERT_TRUE(silent->IsWizardNeeded());
    silent.reset();
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_FALSE(AppIdKeysPresent(registry));
}

// ---------------------------------------------------------------------------
// Which recorders get the package.

enum class Decision { Update, NoUpdate, Refused };

struct DecisionCase {
    const char* name;
    // Without a Type key the package counts as FACTORY (TypeMissingIsFactory).
    const char* entry; // keys of the [FIRMWARE] section besides DeviceID
    const char* recorderVersion;
    const char* recorderModel;
    Decision decision;
    // Defaults to 0, so rows without this field run outside no-cancel mode.
    int noCancelMode = 0;
};

void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class SilentDecisionTest : public SilentFixture, public ::testing::WithParamInterface<DecisionCase> {};

// Update executes the package, NoUpdate hands over to the wizard, and Refused ends with exit code
// 1 and no wizard. No row ever sends a restart.
TEST_P(SilentDecisionTest, PackageGoesToTheRecorderWhenTheRuleSaysSo) {
    const DecisionCase& c = GetParam();
    AddPackage(std::string("[FIRMWARE]\r\nDeviceID=35\r\n") + c.entry, 2);
    RecorderModel& recorder = AddRecorder('E');
    recorder.Config().firmwareVersion = c.recorderVersion;
    recorder.Config().model = c.recorderModel;
    app.m_nNoCancelMode = c.noCancelMode;
    app.m_bNoCancelOption = c.noCancelMode != 0 ? 1 : 0;

    CFwUpBaseSilent& run = Run();
    const bool updated = c.decision == Decision::Update;
    EXPECT_EQ(recorder.ExecutedUpdates(), updated ? 1 : 0);
    EXPECT_EQ(views.Views().size(), updated ? 1u : 0u);
    // A recorder that needs nothing goes to the wizard; a refused one ends the run.
    EXPECT_EQ(run.IsWizardNeeded(), c.decision == Decision::NoUpdate);
    EXPECT_EQ(run.GetExitCode(), updated ? 0 : 1);
    EXPECT_FALSE(SentRestart(devices, 'E'));
}

// Factory packages, and targets other than firmware such as CONTENTS or VOICE, update whatever the
// versions. A customer package updates only when it is newer: major first, then minor compared as
// a number (1.10 > 1.9), then the letter in any case, with no letter below 'a'. Model entries and
// the recorder model are trimmed of blanks and tabs but compared case-sensitively, and an empty
// list takes any model. No-cancel mode does not change the silent decision.
const DecisionCase kDecisions[] = {
    {"FactoryEqual", "Type=FACTORY\r\nVersion=1.05\r\n", "1.05    ", "DR-100  ", Decision::Update},
    {"FactoryOlderPackage", "Type=FACTORY\r\nVersion=1.01\r\n", "1.05    ", "DR-100  ", Decision::Update},
    {"TypeMissingIsFactory", "Version=1.05\r\n", "1.05    ", "DR-100  ", Decision::Update},
    {"ContentsEqual", "Type=CUSTOMER\r\nTarget=CONTENTS\r\nVersion=1.05\r\n", "1.05    ", "DR-100  ", Decision::Update},
    {"ContentsOlderPackage", "Type=CUSTOMER\r\nTarget=VOICE\r\nVersion=1.00\r\n", "1.05    ", "DR-100  ",
     Decision::Update},
    {"CustomerLower", "Type=CUSTOMER\r\nVersion=1.06\r\n", "1.05    ", "DR-100  ", Decision::Update},
    {"CustomerEqual", "Type=CUSTOMER\r\nVersion=1.05\r\n", "1.05    ", "DR-100  ", Decision::NoUpdate},
    {"CustomerHigher", "Type=CUSTOMER\r\nVersion=1.04\r\n", "1.05    ", "DR-100  ", Decision::NoUpdate},
    {"CustomerEqualInNoCancelMode", "Type=CUSTOMER\r\nVersion=1.05\r\n", "1.05    ", "DR-100  ", Decision::NoUpdate, 1},
    {"MajorOutweighsMinor", "Type=CUSTOMER\r\nVersion=1.99\r\n", "2.00    ", "DR-100  ", Decision::NoUpdate},
    {"MinorOutweighsLetter", "Type=CUSTOMER\r\nVersion=1.05\r\n", "1.04z   ", "DR-100  ", Decision::Update},
    {"NoLetterBelowA", "Type=CUSTOMER\r\nVersion=1.05a\r\n", "1.05    ", "DR-100  ", Decision::Update},
    {"LetterLower", "Type=CUSTOMER\r\nVersion=1.05b\r\n", "1.05a   ", "DR-100  ", Decision::Update},
    {"LetterEqualAnyCase", "Type=CUSTOMER\r\nVersion=1.05B\r\n", "1.05b   ", "DR-100  ", Decision::NoUpdate},
    {"LetterHigher", "Type=CUSTOMER\r\nVersion=1.05a\r\n", "1.05c   ", "DR-100  ", Decision::NoUpdate},
    {"MinorComparesAsANumber", "Type=CUSTOMER\r\nVersion=1.10\r\n", "1.9     ", "DR-100  ", Decision::Update},
    {"ModelInListWithBlanks", "Type=FACTORY\r\nTargetModel= DR-200 , DR-100 \r\n", "1.05    ", "DR-100  ",
     Decision::Update},
    {"ModelPaddedOnBothSides", "Type=FACTORY\r\nTargetModel=DR-100\r\n", "1.05    ", " \tDR-100  ", Decision::Update},
    {"ModelCaseDiffers", "Type=FACTORY\r\nTargetModel=DR-100\r\n", "1.05    ", "dr-100  ", Decision::Refused},
    {"ModelNotInList", "Type=FACTORY\r\nTargetModel=DR-10,DR-1000\r\n", "1.05    ", "DR-100  ", Decision::Refused},
    {"EmptyListTakesAnyModel", "Type=FACTORY\r\nTargetModel=\r\n", "1.05    ", "XYZ     ", Decision::Update},
};

INSTANTIATE_TEST_SUITE_P(Entries, SilentDecisionTest, ::testing::ValuesIn(kDecisions),
                         [](const ::testing::TestParamInfo<DecisionCase>& param) {
                             return std::string(param.param.name);
                         });

// Both reads fail, so the model stays empty and the model list refuses the recorder: exit code 1,
// no wizard, no update.
TEST_F(SilentFixture, RecorderWhoseReadsFailIsRefusedByAModelList) {
    AddPackage(std::string(kNewerFirmware) + "TargetModel=DR-100\r\n", 1);
    RecorderModel& recorder = AddRecorder('E');
    recorder.Config().checkConditions.push_back({0xE0, 0x02});
    recorder.Config().checkConditions.push_back({0xE0, 0x00});
    CFwUpBaseSilent& run = Run();
    EXPECT_EQ(run.GetDeviceModel(), "");
    EXPECT_FALSE(run.IsWizardNeeded());
    EXPECT_EQ(run.GetExitCode(), 1);
    EXPECT_EQ(recorder.ExecutedUpdates(), 0);
}

// ---------------------------------------------------------------------------
// What the start-up routine makes of the run: exit code and wizard.

struct StartUpCase {
    const char* name;
    std::function<void(SilentFixture&)> arrange;
    int exitCode;
    // Number of times the start-up routine ran the wizard controller.
    int wizardRuns;
};

void PrintTo(const StartUpCase& c, std::ostream* out) { *out << c.name; }

class SilentStartUpTest : public SilentFixture, public ::testing::WithParamInterface<StartUpCase> {};

// app.Run with -silent returns the silent run's exit code and starts the wizard only when the run
// asked for it. The silent controller's temporary files are already gone by then.
TEST_P(SilentStartUpTest, StartUpTakesOverTheExitCodeAndRunsTheWizardWhenAsked) {
    GetParam().arrange(*this);
    const char* argv[] = {"kestrel-fwup", "-silent"};
    EXPECT_EQ(app.Run(2, argv), GetParam().exitCode);
    EXPECT_EQ(controllers.wizardRuns, GetParam().wizardRuns);
    // The silent controller was gone before the wizard would start.
    EXPECT_TRUE(TempFiles().empty());
}

// Only an updated recorder exits with 0. Needing no update, a required restart and a product-ID
// package each run the wizard once. No recorder, a failed update and missing rights run it never.
const StartUpCase kStartUps[] = {
    {"Updated", RecorderAtE, 0, 0},
    {"NeedsNoUpdate", [](SilentFixture& w) { w.AddRecorder('E').Config().firmwareVersion = "1.06"; }, 1, 1},
    {"MustRestart", [](SilentFixture& w) { w.AddRecorder('E').Config().statusRecord[6] = 3; }, 1, 1},
    {"ProductIdPackage", [](SilentFixture& w) { w.AddPackage("[FIRMWARE]\r\nPID=0111\r\n", 1); }, 1, 1},
    {"NoRecorder", [](SilentFixture&) {}, 1, 0},
    {"UpdateFailed",
     [](SilentFixture& w) {
         w.AddRecorder('E').Config().checkConditions.push_back({0xE4, 0x03});
     },
     1, 0},
    {"NotAdministrator",
     [](SilentFixture& w) {
         RecorderAtE(w);
         w.system.SetAdministrator(false);
     },
     1, 0},
};

INSTANTIATE_TEST_SUITE_P(Runs, SilentStartUpTest, ::testing::ValuesIn(kStartUps),
                         [](const ::testing::TestParamInfo<StartUpCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
