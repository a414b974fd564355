// The wizard's controller on fakes and the virtual clock: where it opens,
// how it follows the recorder coming and going, and how it runs the update.
#include "app/CFwUpBaseSheet.h"
#include "app/tests/SilentFixture.h"
#include "platform/fake/FakeWizardWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace silent_test;
using kfw::DeviceInterfaceClass;
using kfw::DeviceTarget;
using kfw::DeviceTargetKind;
using kfw::WizardButton;

// The completion marker. Tests check only whether it exists: a normal run never leaves it, and the
// no-cancel modes leave it after a successful run.
constexpr const char* kMarkerPath = "C:\\Temp\\KestrelFirmUpCompleteCheck.txt";

// Builds a volume notice with one bit per drive letter counted from A. For example, 'E' gives 1u
// << 4 = 16. The interface class is set to Other and carries nothing here.
DeviceTarget Volume(char letter) {
    return DeviceTarget{DeviceTargetKind::Volume, 1u << (letter - 'A'), DeviceInterfaceClass::Other};
}

// Builds a device-interface notice that carries only its class. The unit mask is 0 because no
// drive letter belongs to it.
DeviceTarget Interface(DeviceInterfaceClass interfaceClass) {
    return DeviceTarget{DeviceTargetKind::DeviceInterface, 0, interfaceClass};
}

// Each test opens one CFwUpBaseSheet on SilentFixture's fakes. The test reaches the fake window
// through the pointer caught when the sheet asks the maker for it.
class WizardFixture : public SilentFixture {
public:
    // The window maker is installed before any sheet exists, because Open constructs the sheet and
    // only then is a window made. Until Open runs, `window` is null, so Active and every window
    // check are valid only after it.
    void SetUp() override {
        SilentFixture::SetUp();
        // The product-ID engine's loop waits on the run's clock.
        views.SetLoopClock(&clock);
        // Ownership of the fake window passes to whoever calls the maker; the fixture keeps only
        // the raw pointer. The window is built on the fixture's virtual clock, so its timers move
        // only when a test calls Advance.
        views.SetWizardWindowMaker([this](kfw::IDeviceNotifier*) {
            auto made = std::make_unique<kfw::FakeWizardWindow>(clock);
            window = made.get();
            return made;
        });
    }

    // Workers are joined before the sheet is destroyed. A test that never opened the wizard leaves
    // `sheet` null, which skips both steps.
    void TearDown() override {
        if (sheet)
            sheet->JoinWorkers();
        sheet.reset();
    }

    // Replaces the package's descriptor section.
    void UsePackage(const std::string& firmwareSection) {
        // Starts from empty fake resources, so the descriptor section added here is the only
        // package the sheet can see.
        resources = kfw::FakeResources();
        AddPackage(firmwareSection, 3);
    }

    // Sets both the option flag and the mode. Tests use modes 1 and 2. The SameVersionNoCancel
    // rows show that either mode changes the opening page. The marker tables show the two modes
    // write the marker at different moments.
    void NoCancel(int mode) {
        app.m_bNoCancelOption = 1;
        app.m_nNoCancelMode = mode;
    }

    // The wizard made and opened.
    CFwUpBaseSheet& Open() {
        // DoModal returns once the opening detection is done. Tests then check the first
        // activation at once and drive the rest of the wizard through the fake window and
        // OnDeviceChange.
        sheet = std::make_unique<CFwUpBaseSheet>(app, "Wizard", views);
        sheet->DoModal();
        return *sheet;
    }

    // The recorder plugged in after the start: its volume arrives.
    void PlugIn(char letter) {
        // The recorder joins the fakes before the arrival notice is sent, so a detection started
        // by the notice can find it. The notice only starts the settle timer, so callers must
        // Advance the window before the page changes.
        AddRecorder(letter);
        sheet->OnDeviceChange(kfw::kDeviceArrival, Volume(letter));
    }

    // Mirrors an unplug: the device first leaves the fakes, then both the volume notice and the
    // USB device-interface notice arrive. The sheet reacts on a worker, so callers JoinWorkers
    // before checking the page or the target.
    void Unplug(char letter) {
        devices.Remove(letter);
        sheet->OnDeviceChange(kfw::kDeviceRemoveComplete, Volume(letter));
        sheet->OnDeviceChange(kfw::kDeviceRemoveComplete, Interface(DeviceInterfaceClass::UsbDevice));
    }

    // The page indexes in these tests are 0 for the opening page, 1 for the version page with
    // Start, 2 for the not-required page and 3 for the final page.
    int Active() const { return window->GetActivePage(); }

    // Set by the maker lambda when the sheet is constructed.
    kfw::FakeWizardWindow* window = nullptr;
    std::unique_ptr<CFwUpBaseSheet> sheet;
};

// --- where the wizard opens ---

struct OpeningCase {
    const char* name;
    const char* section;
    const char* recorderVersion; // null: no recorder
    const char* model;
    int noCancelMode;
    // The only page the window may activate while opening. Page 0 also means no target drive was
    // chosen.
    int page;
};

class WizardOpens : public WizardFixture, public ::testing::WithParamInterface<OpeningCase> {};

// Comparing the whole activation list proves exactly one page was activated. The drive check ties
// page 0 to an empty target and every other page to E:.
TEST_P(WizardOpens, OnThePageDetectionChooses) {
    const OpeningCase& c = GetParam();
    UsePackage(c.section);
    if (c.noCancelMode)
        NoCancel(c.noCancelMode);
    if (c.recorderVersion) {
        kfw::sim::RecorderModel& recorder = AddRecorder('E');
        recorder.Config().firmwareVersion = c.recorderVersion;
        recorder.Config().model = c.model;
    }
    Open();
    EXPECT_EQ(window->activations, std::vector<int>{c.page});
    EXPECT_EQ(sheet->GetTargetDrive(), c.page == 0 ? "" : "E:");
}

// Each descriptor is CRLF-separated INI text. The four descriptors differ only in Type, Target and
// the model list, which are the inputs of the opening-page rule.
constexpr const char* kCustomerFirmware106 =
    "[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\nTarget=FIRM\r\nVersion=1.06\r\n";
constexpr const char* kFactoryFirmware106 =
    "[FIRMWARE]\r\nDeviceID=35\r\nType=FACTORY\r\nTarget=FIRM\r\nVersion=1.06\r\n";
constexpr const char* kContents106 = "[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\nTarget=DATA\r\nVersion=1.06\r\n";
constexpr const char* kModels = "[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\nTarget=FIRM\r\nVersion=1.06\r\n"
                                "TargetModel=DR-100, DR-200\r\n";

// Recorder versions and models are blank-padded to eight characters. A same-version customer
// package opens page 2, except in no-cancel modes 1 and 2, which open page 1. Factory and contents
// packages open page 1 even for a newer recorder. A model that is missing from the list, or
// differs only in case, opens page 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WizardOpens,
    ::testing::Values(OpeningCase{"NoRecorder", kCustomerFirmware106, nullptr, "", 0, 0},
                      OpeningCase{"OlderRecorder", kCustomerFirmware106, "1.05    ", "DR-100  ", 0, 1},
                      OpeningCase{"SameVersion", kCustomerFirmware106, "1.06    ", "DR-100  ", 0, 2},
                      OpeningCase{"SameVersionNoCancel1", kCustomerFirmware106, "1.06    ", "DR-100  ", 1, 1},
                      OpeningCase{"SameVersionNoCancel2", kCustomerFirmware106, "1.06    ", "DR-100  ", 2, 1},
                      OpeningCase{"NewerRecorderNoCancel", kCustomerFirmware106, "1.07    ", "DR-100  ", 2, 2},
                      OpeningCase{"NewerRecorderFactory", kFactoryFirmware106, "1.07    ", "DR-100  ", 0, 1},
                      OpeningCase{"NewerRecorderContents", kContents106, "1.07    ", "DR-100  ", 0, 1},
                      OpeningCase{"ModelInList", kModels, "1.05    ", "DR-200  ", 0, 1},
                      OpeningCase{"ModelLowerCase", kModels, "1.05    ", "dr-100  ", 0, 0},
                      OpeningCase{"ModelNotInList", kModels, "1.05    ", "DR-300  ", 0, 0}),
    [](const ::testing::TestParamInfo<OpeningCase>& param) { return param.param.name; });

// The model is taken up to its first NUL. "DR-100\0\0" (8 bytes) therefore matches the list entry
// DR-100 and is reported as "DR-100".
TEST_F(WizardFixture, ModelPaddedWithNulBytesIsTheTextBeforeThem) {
    UsePackage(kModels);
    AddRecorder('E').Config().model = std::string("DR-100\0\0", 8);
    Open();
    EXPECT_EQ(Active(), 1);
    EXPECT_EQ(sheet->GetDeviceModel(), "DR-100");
}

// Status byte 6 set to 3 makes the sheet send one restart request. The sheet stays on page 0 with
// E: still targeted and the coming disconnect marked as expected.
TEST_F(WizardFixture, RecorderThatMustRestartIsToldToAndKeepsTheOpeningPage) {
    kfw::sim::RecorderModel& recorder = AddRecorder('E');
    recorder.Config().statusRecord[6] = 3;
    Open();
    EXPECT_EQ(Active(), 0);
    EXPECT_EQ(recorder.RestartRequests(), 1);
    EXPECT_TRUE(sheet->IsExpectingDisconnect());
    EXPECT_EQ(sheet->GetTargetDrive(), "E:");

    // Its removal is expected: back to the opening page without a notice.
    Unplug('E');
    // The removal runs on a worker, so the drive and message checks wait for it.
    sheet->JoinWorkers();
    EXPECT_EQ(sheet->GetTargetDrive(), "");
    EXPECT_EQ(messages.Count(), 0u);
}

// A check condition on the {0xE0, 0x01} request makes the status record unreadable. Byte 6 is then
// ignored: no restart is sent and the version page opens.
TEST_F(WizardFixture, UnreadableStatusRecordCountsAsNoRestart) {
    kfw::sim::RecorderModel& recorder = AddRecorder('E');
    recorder.Config().statusRecord[6] = 3;
    recorder.Config().checkConditions.push_back({0xE0, 0x01});
    Open();
    EXPECT_EQ(Active(), 1);
    EXPECT_EQ(recorder.RestartRequests(), 0);
}

// The destroy hook copies the unregistered handles while the window still exists. Resetting the
// sheet must unregister both handles, 1 and 2, matching the two registrations (USB device and
// disk).
TEST_F(WizardFixture, WindowGetsCaptionNoBackAndBothDeviceNotices) {
    Open();
    std::vector<uintptr_t> unregistered;
    window->onDestroy = [&](const kfw::FakeWizardWindow& gone) { unregistered = gone.unregistered; };
    EXPECT_EQ(window->caption, "Firmware Update");
    EXPECT_TRUE(window->backHidden);
    EXPECT_EQ(window->registered,
              (std::vector<DeviceInterfaceClass>{DeviceInterfaceClass::UsbDevice, DeviceInterfaceClass::Disk}));
    sheet.reset();
    EXPECT_EQ(unregistered, (std::vector<uintptr_t>{1, 2}));
}

// Without administrator rights, initialisation fails. No page is activated, no device request is
// sent, exactly one box (text 13001) appears, and the user can still close the inert window.
TEST_F(WizardFixture, FailedInitialisationLeavesAnInertWindow) {
    system.SetAdministrator(false);
    AddRecorder('E');
    Open();
    EXPECT_TRUE(window->inert);
    EXPECT_TRUE(window->activations.empty());
    EXPECT_TRUE(devices.Requests().empty());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{EnglishTexts().at(13001)});
    EXPECT_TRUE(window->UserCloses());
    EXPECT_TRUE(window->closed);
}

// --- presence tracking ---

TEST_F(WizardFixture, ArrivalsSettleBeforeOneDetection) {
    Open();
    ASSERT_EQ(Active(), 0);
    const uint64_t start = clock.TickCount();
    PlugIn('E');
    window->Advance(200);
    sheet->OnDeviceChange(kfw::kDeviceArrival, Volume('F'));
    window->Advance(299);
    EXPECT_EQ(Active(), 0);
    window->Advance(1000);
    ASSERT_EQ(window->fired.size(), 1u);
    EXPECT_EQ(window->fired[0].first, start + 500);
    EXPECT_EQ(Active(), 1);
    EXPECT_TRUE(window->timers.empty());
}

// An arrival with no matching recorder still fires the timer once. The failed detection removes
// the timer and leaves the opening page.
TEST_F(WizardFixture, FailedDetectionStopsTheTimerAndWaitsForTheNextArrival) {
    Open();
    sheet->OnDeviceChange(kfw::kDeviceArrival, Volume('G')); // another stick
    window->Advance(1000);
    EXPECT_EQ(window->fired.size(), 1u);
    EXPECT_TRUE(window->timers.empty());
    EXPECT_EQ(Active(), 0);
}

// A recorder is already targeted, so a further arrival does not arm the settle timer.
TEST_F(WizardFixture, ArrivalWhileTargetedStartsNothing) {
    AddRecorder('E');
    Open();
    sheet->OnDeviceChange(kfw::kDeviceArrival, Volume('G'));
    EXPECT_TRUE(window->timers.empty());
}

// A box the sheet opened is closed when detection succeeds. The version page then receives the
// detected model line.
TEST_F(WizardFixture, DetectionAfterArrivalClosesOwnBoxesAndRefreshesEveryShownPage) {
    Open();
    window->SetOpenMessageBox(true);
    PlugIn('E');
    window->Advance(300);
    EXPECT_EQ(Active(), 1);
    EXPECT_EQ(window->messageBoxCloses, 1);
    EXPECT_EQ(window->pages[1].modelLine, "Model: DR-100");
}

TEST_F(WizardFixture, RefreshOfPagesNotShownLeavesTheCurrentPagesButtons) {
    // An up-to-date recorder first (the not-required page gets its window),
    // then an older one: the version page must keep its Start button.
    AddRecorder('E').Config().firmwareVersion = "1.07    ";
    Open();
    ASSERT_EQ(Active(), 2);
    Unplug('E');
    sheet->JoinWorkers();
    ASSERT_EQ(Active(), 0);
    PlugIn('E');
    // The version changes after the arrival but before the timer fires, so the detection at +300
    // reads 1.05 and lands on page 1.
    devices.Recorder('E')->Config().firmwareVersion = "1.05    ";
    window->Advance(300);
    ASSERT_EQ(Active(), 1);
    EXPECT_TRUE(window->buttons[WizardButton::Next].shown);
    EXPECT_TRUE(window->buttons[WizardButton::Next].enabled);
    EXPECT_EQ(window->buttons[WizardButton::Next].caption, "&Start");
    EXPECT_EQ(window->buttons[WizardButton::Cancel].caption, "Cancel");
    // The flags of the removal are cleared by the detection.
    EXPECT_EQ(sheet->m_lUsbDeviceRemoved.load(), 0);
    EXPECT_EQ(sheet->m_lVolumeRemoved.load(), 0);
}

// A second StartUpdate is refused: there is one begun update on the recorder and one progress
// view.
TEST_F(WizardFixture, SecondStartIsRefusedByTheController) {
    kfw::sim::RecorderModel& recorder = AddRecorder('E');
    Open();
    sheet->StartUpdate();
    sheet->StartUpdate();
    sheet->JoinWorkers();
    EXPECT_EQ(recorder.BegunUpdates(), 1);
    EXPECT_EQ(views.Views().size(), 1u);
}

// Unplugging before the start returns to page 0, clears the target and shows exactly one icon-less
// notice. Both removal flags are reset to 0 afterwards.
TEST_F(WizardFixture, UnplugBeforeStartReturnsToOpeningPageWithNotice) {
    AddRecorder('E');
    Open();
    ASSERT_EQ(Active(), 1);
    Unplug('E');
    sheet->JoinWorkers();
    EXPECT_EQ(Active(), 0);
    EXPECT_EQ(sheet->GetTargetDrive(), "");
    ASSERT_EQ(messages.Count(), 1u);
    EXPECT_EQ(messages.Messages()[0].text, "The device has been disconnected.");
    EXPECT_EQ(messages.Messages()[0].icon, kfw::MessageIcon::None);
    EXPECT_EQ(sheet->m_lUsbDeviceRemoved.load(), 0);
    EXPECT_EQ(sheet->m_lVolumeRemoved.load(), 0);

    // It comes back: offered again.
    PlugIn('E');
    // 300 ms is the settle wait worked out in ArrivalsSettleBeforeOneDetection.
    window->Advance(300);
    EXPECT_EQ(Active(), 1);
}

// E: (second argument 1) is the target and F: (2) is its second volume, both of the same device
// ID. Removing F: together with a disk-interface notice raises no volume flag. A USB removal
// raises the USB flag, yet after the worker finishes E: is still targeted on page 1 and no notice
// is shown.
TEST_F(WizardFixture, RemovalsThatAreNotTheRecorderChangeNothing) {
    kfw::sim::RecorderModel& first = AddRecorder('E', 1);
    kfw::sim::RecorderModel& second = AddRecorder('F', 2);
    first.Config().deviceId = second.Config().deviceId = 0x35;
    Open();
    ASSERT_EQ(sheet->GetTargetDrive(), "E:");
    ASSERT_EQ(sheet->GetSecondDrive(), "F:");

    sheet->OnDeviceChange(kfw::kDeviceRemoveComplete, Volume('F')); // its second volume
    sheet->OnDeviceChange(kfw::kDeviceRemoveComplete, Interface(DeviceInterfaceClass::Disk));
    EXPECT_EQ(sheet->m_lVolumeRemoved.load(), 0);
    sheet->OnDeviceChange(kfw::kDeviceRemoveComplete, Interface(DeviceInterfaceClass::UsbDevice)); // a mouse
    EXPECT_EQ(sheet->m_lUsbDeviceRemoved.load(), 1);
    sheet->JoinWorkers();
    EXPECT_EQ(Active(), 1);
    EXPECT_EQ(sheet->GetTargetDrive(), "E:");
    EXPECT_EQ(messages.Count(), 0u);
}

// Unplugging still returns to page 0, but no notice is added while another box is open.
TEST_F(WizardFixture, NoticeStaysAwayWhileAnotherBoxIsOpen) {
    AddRecorder('E');
    Open();
    window->SetOpenMessageBox(true);
    Unplug('E');
    sheet->JoinWorkers();
    EXPECT_EQ(Active(), 0);
    EXPECT_EQ(messages.Count(), 0u);
}

// --- the update ---

TEST_F(WizardFixture, StartRunsTheUpdateAndEndsOnTheFinalPage) {
    kfw::sim::RecorderModel& recorder = AddRecorder('E');
    Open();
    window->log.clear();
    window->PressNext();
    window->PressNext(); // a second press must not start a second update
    sheet->JoinWorkers();
    EXPECT_EQ(recorder.BegunUpdates(), 1);
    EXPECT_EQ(recorder.ExecutedUpdates(), 1);
    EXPECT_EQ(Active(), 3);
    EXPECT_EQ(views.Views().size(), 1u);
    // Buttons and close command off for the run, on again afterwards.
    // Off at the press itself and again by the launcher, on again before the
    // final page.
    const std::vector<std::string> expected = {"next off",  "cancel off", "close off", "next off", "cancel off",
                                               "close off", "next on",    "cancel on", "close on", "page 3"};
    // Keeps only the button, close-command and page lines. rfind(prefix, 0) == 0 is a starts-with
    // test.
    std::vector<std::string> buttons;
    for (const std::string& line : window->log)
        if (line.rfind("next", 0) == 0 || line.rfind("cancel", 0) == 0 || line.rfind("close", 0) == 0 ||
            line.rfind("page", 0) == 0)
            buttons.push_back(line);
    ASSERT_GE(buttons.size(), expected.size());
    // Only the first ten filtered lines are compared, because the log may carry more after the
    // final page.
    EXPECT_EQ(std::vector<std::string>(buttons.begin(), buttons.begin() + 10), expected);
    EXPECT_EQ(window->buttons[WizardButton::Cancel].caption, "&Finish");
    EXPECT_EQ(window->pages[3].comment,
              "The firmware has been successfully updated to version 1.06.\n\nPlease disconnect the DR-100 from your "
              "computer.");
    EXPECT_FALSE(files.FileExists(kMarkerPath));
    window->PressCancel();
    EXPECT_FALSE(files.FileExists(kMarkerPath));
}

// Once the update has run, removal notices change neither the final page nor the target.
TEST_F(WizardFixture, UnplugAfterStartIsIgnored) {
    AddRecorder('E');
    Open();
    sheet->StartUpdate();
    sheet->JoinWorkers();
    Unplug('E');
    sheet->JoinWorkers();
    EXPECT_EQ(Active(), 3);
    EXPECT_EQ(sheet->GetTargetDrive(), "E:");
}

// E: has 50 bytes free, less than the 300 the three files need, so the copy goes to F:, the second
// volume.
TEST_F(WizardFixture, TwoVolumeRecorderUpdatesThroughTheSecondVolumeWhenTheFirstIsFull) {
    AddRecorder('E', 1);
    AddRecorder('F', 2);
    files.AddDrive('E', kfw::DriveType::Removable, 50); // no room for 3 x 100 bytes
    Open();
    ASSERT_EQ(sheet->GetSecondDrive(), "F:");
    sheet->StartUpdate();
    sheet->JoinWorkers();
    EXPECT_EQ(files.FilesUnder("F:\\System\\Update\\").size(), 3u);
    EXPECT_EQ(Active(), 3);
}

struct MarkerCase {
    const char* name;
    int mode;
    // A recorder configured to refuse BeginUpdate, making the run fail.
    bool fails;
    // True when the run ends on page 3. Otherwise the sheet posts exactly one close itself.
    bool finalPage;
    bool markerAfterRun;
    // Checked only on page 3, after pressing Finish (the Cancel button).
    bool markerAfterFinish;
};

class WizardMarker : public WizardFixture, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(WizardMarker, OnlyASuccessfulRunInANoCancelModeLeavesTheMarker) {
    const MarkerCase& c = GetParam();
    if (c.mode)
        NoCancel(c.mode);
    kfw::sim::RecorderModel& recorder = AddRecorder('E');
    if (c.fails)
        recorder.Config().checkConditions.push_back({0xE4, 0x00}); // BeginUpdate refused
    Open();
    sheet->StartUpdate();
    sheet->JoinWorkers();
    EXPECT_EQ(Active() == 3, c.finalPage);
    EXPECT_EQ(window->closePosts, c.finalPage ? 0 : 1);
    EXPECT_EQ(files.FileExists(kMarkerPath), c.markerAfterRun);
    if (c.finalPage) {
        window->PressCancel();
        EXPECT_EQ(files.FileExists(kMarkerPath), c.markerAfterFinish);
    }
}

// Mode 0 never writes the marker. Mode 1 writes it as the successful run ends and closes without
// the final page. Mode 2 shows page 3 and writes the marker only on Finish. A failed run leaves no
// marker in either mode.
INSTANTIATE_TEST_SUITE_P(Cases, WizardMarker,
                         ::testing::Values(MarkerCase{"Normal", 0, false, true, false, false},
                                           MarkerCase{"NoCancel1", 1, false, false, true, true},
                                           MarkerCase{"NoCancel2", 2, false, true, false, true},
                                           MarkerCase{"NoCancel1Failed", 1, true, false, false, false},
                                           MarkerCase{"NoCancel2Failed", 2, true, false, false, false}),
                         [](const ::testing::TestParamInfo<MarkerCase>& param) { return param.param.name; });

// An up-to-date recorder in mode 1 opens page 2, where Cancel is relabelled "&Next" and enabled.
// Closing from there writes the marker.
TEST_F(WizardFixture, NotRequiredPageInNoCancelModeWritesMarkerWhenFinished) {
    NoCancel(1);
    AddRecorder('E').Config().firmwareVersion = "1.07    ";
    Open();
    ASSERT_EQ(Active(), 2);
    EXPECT_EQ(window->buttons[WizardButton::Cancel].caption, "&Next");
    EXPECT_TRUE(window->buttons[WizardButton::Cancel].enabled);
    EXPECT_TRUE(window->UserCloses());
    EXPECT_TRUE(files.FileExists(kMarkerPath));
}

// In mode 2 the opening page offers no way out: Cancel is disabled, the close command is disabled,
// OnSysCommandClose returns false and a user close is refused.
TEST_F(WizardFixture, NoCancelModeKeepsTheUserFromClosingTheFirstPages) {
    NoCancel(2);
    Open();
    EXPECT_FALSE(window->buttons[WizardButton::Cancel].enabled);
    EXPECT_FALSE(window->closeCommandEnabled);
    EXPECT_FALSE(sheet->OnSysCommandClose());
    EXPECT_FALSE(window->UserCloses());
}

// --- product-ID recorders ---

TEST_F(WizardFixture, ProductIdRecorderIsTheFirstMatchingRemovableOrFixedDrive) {
    UsePackage("[FIRMWARE]\r\nPID=0250\r\nType=CUSTOMER\r\nTarget=FIRM\r\nVersion=1.10\r\n");
    files.AddDrive('D', kfw::DriveType::CdRom, 1024);
    usb.SetIds("D:", 0x2C7D, 0x0250);
    files.AddDrive('G', kfw::DriveType::Removable, 1024);
    usb.SetIds("G:", 0x2C7D, 0x0250);
    files.AddDrive('H', kfw::DriveType::Fixed, 1024);
    usb.SetIds("H:", 0x2C7D, 0x0250);
    files.AddDrive('F', kfw::DriveType::Removable, 1024);
    usb.SetIds("F:", 0x2C7D, 0x0280);
    Open();
    EXPECT_EQ(sheet->GetTargetDrive(), "G:");
    EXPECT_EQ(Active(), 1);
    EXPECT_EQ(window->pages[1].modelLine, "Model: ZR-40");
    EXPECT_TRUE(devices.Requests().empty());
}

// A product-ID recorder on G: with room for the package.
class PidWizard : public WizardFixture {
public:
    static constexpr const char* kPidPackage =
        "[FIRMWARE]\r\nPID=0250\r\nType=CUSTOMER\r\nTarget=FIRM\r\nVersion=1.10\r\n";
    static constexpr const char* kPidFolder = "G:\\System\\Update\\";

    // G: gets 1 MiB, ample room for the three 100-byte files.
    void SetUp() override {
        WizardFixture::SetUp();
        UsePackage(kPidPackage);
        files.AddDrive('G', kfw::DriveType::Removable, 1 << 20);
        usb.SetIds("G:", 0x2C7D, 0x0250);
        // The recorder leaves the bus once ejected; what it takes along is
        // what lay in its update folder at that moment.
        volumes.SetEjectHook([this](const std::string&) {
            // Counting volume flushes at the moment of ejection proves that the flush came before
            // the eject.
            flushesBeforeEject = files.Operations(kfw::FakeFileSystem::Operation::FlushVolume).size();
            applied = files.FilesUnder(kPidFolder);
            // Dropping the drive inside the hook lets later steps see the recorder gone, as after
            // a real ejection.
            files.RemoveDrive('G');
        });
    }

    // Opens the wizard on the version page and runs the update to its end.
    void RunUpdate() {
        Open();
        ASSERT_EQ(Active(), 1);
        sheet->StartUpdate();
        sheet->JoinWorkers();
    }

    // A one-element vector, so a single expected box compares directly with messages.Texts().
    std::vector<std::string> WithText(unsigned id) const { return {EnglishTexts().at(id)}; }

    size_t flushesBeforeEject = 0;
    std::vector<std::string> applied;
};

// The three contents files arrive in order under the update folder. The volume is opened, locked,
// unlocked and closed before it is ejected. The single progress view rises from 10 to 100 without
// going back.
TEST_F(PidWizard, CopiesFlushesTestsTheVolumeEjectsAndShowsTheFinalPage) {
    RunUpdate();
    ASSERT_EQ(applied.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "KE_GUIDE\\EN\\KEG_" + std::to_string(i) + ".ds2";
        EXPECT_EQ(applied[static_cast<size_t>(i)], kPidFolder + name);
    }
    EXPECT_EQ(flushesBeforeEject, 1u);
    EXPECT_EQ(volumes.Log(), (std::vector<std::string>{"open G:", "lock G:", "unlock G:", "close G:", "eject G:"}));
    EXPECT_EQ(messages.Count(), 0u);
    EXPECT_EQ(window->closePosts, 0);
    EXPECT_EQ(Active(), 3);
    // The product-ID text goes on the page as the glossary has it.
    EXPECT_EQ(window->pages[3].comment, EnglishTexts().at(11052));
    EXPECT_FALSE(files.FileExists(kMarkerPath));

    const std::vector<kfw::ProgressViewRecord> made = views.Views();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].caption, "Firmware Update");
    EXPECT_EQ(made[0].status, "Preparing the update.");
    EXPECT_TRUE(made[0].destroyed);
    ASSERT_FALSE(made[0].positions.empty());
    EXPECT_EQ(made[0].positions.back(), 100);
    // Extraction first (up to 30), then the copy.
    EXPECT_EQ(made[0].positions.front(), 10);
    EXPECT_TRUE(std::is_sorted(made[0].positions.begin(), made[0].positions.end()));
}

// busyForMs is how long locks are refused, openDelayMs how long opening the volume takes, updated
// the expected success, and lockAttempts the expected number of lock tries.
struct VolumeCase {
    const char* name;
    uint64_t busyForMs;
    uint32_t openDelayMs;
    bool openable;
    bool ejectAccepted;
    bool updated;
    size_t lockAttempts;
};

class PidVolume : public PidWizard, public ::testing::WithParamInterface<VolumeCase> {};

// Refused locks are retried 500 ms apart, at most 20 times. Busy for 9500 ms: attempts at 0, 500,
// up to 9500 end with a success on the 20th. Busy for 10 s: all 20 are refused and the volume is
// not ejected. An open taking 7000 ms fails where 6999 ms passes. A volume that cannot be opened
// skips the lock yet still succeeds. Since the mode is 1, every case ends with one close post.
TEST_P(PidVolume, BusyOrRefusedEjectionIs13015AndClosesTheWizard) {
    const VolumeCase& c = GetParam();
    NoCancel(1);
    volumes.SetBusyFor(c.busyForMs);
    volumes.SetOpenDelay(c.openDelayMs);
    volumes.SetEjectResult(c.ejectAccepted);
    if (!c.openable)
        volumes.SetUnopenable("G:");
    RunUpdate();

    EXPECT_EQ(volumes.Count("lock G:"), c.lockAttempts);
    EXPECT_EQ(volumes.OpenHandles(), 0);
    // Every failed lock with the retry flag is followed by 500 ms.
    const std::vector<uint32_t> sleeps = clock.Sleeps();
    EXPECT_EQ(static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), 500u)), volumes.Count("lock G: refused"));
    EXPECT_EQ(window->closePosts, 1);
    EXPECT_NE(Active(), 3);
    // In no-cancel mode 1 only a real success leaves the marker.
    EXPECT_EQ(files.FileExists(kMarkerPath), c.updated);
    if (c.updated) {
        EXPECT_EQ(messages.Count(), 0u);
        EXPECT_EQ(applied.size(), 3u);
    } else {
        EXPECT_EQ(messages.Texts(), WithText(13015));
    }
    // A busy volume is never ejected; a free one is asked for once.
    const bool ejectAsked = c.updated || !c.ejectAccepted;
    EXPECT_EQ(volumes.Count("eject G:"), ejectAsked ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PidVolume,
                         ::testing::Values(VolumeCase{"Free", 0, 0, true, true, true, 1},
                                           VolumeCase{"BusyFor9500Ms", 9500, 0, true, true, true, 20},
                                           VolumeCase{"BusyFor10s", 10000, 0, true, true, false, 20},
                                           VolumeCase{"SlowOpen", 0, 7000, true, true, false, 1},
                                           VolumeCase{"OpenJustFastEnough", 0, 6999, true, true, true, 1},
                                           VolumeCase{"VolumeCannotBeOpened", 0, 0, false, true, true, 0},
                                           VolumeCase{"EjectionRefused", 0, 0, true, false, false, 1}),
                         [](const ::testing::TestParamInfo<VolumeCase>& param) { return param.param.name; });

// G: disappears between chunks of the second file. The run shows the disconnect text (13002)
// twice, does no busy test and no ejection, posts one close and leaves no marker.
TEST_F(PidWizard, UnplugDuringTheSecondOfThreeFilesIsNeverASuccess) {
    NoCancel(1);
    files.SetCopyHook([this](kfw::FakeFileSystem::CopyMoment moment, const std::string&, const std::string& to) {
        if (moment == kfw::FakeFileSystem::CopyMoment::BetweenChunks && to.find("KEG_1") != std::string::npos)
            files.RemoveDrive('G');
    });
    RunUpdate();
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{EnglishTexts().at(13002), EnglishTexts().at(13002)}));
    EXPECT_TRUE(volumes.Log().empty()); // no busy test, no ejection
    EXPECT_EQ(window->closePosts, 1);
    EXPECT_NE(Active(), 3);
    EXPECT_FALSE(files.FileExists(kMarkerPath));
}

// A disk-full error on the second file shows text 13018. Every file in the update folder is
// removed, including the older KEG_1 that lay there before, but the folders are kept.
TEST_F(PidWizard, FailedCopyRemovesWhatArrivedAndLeavesTheFolders) {
    // The recorder's card is full when the second file comes.
    files.FailOperation(kfw::FakeFileSystem::Operation::CopyFile, "G:\\System\\Update\\KE_GUIDE\\EN\\KEG_1.ds2",
                        kfw::win32::kDiskFull);
    files.AddFile("G:\\System\\Update\\KE_GUIDE\\EN\\KEG_1.ds2", "left from before");
    RunUpdate();
    EXPECT_EQ(messages.Texts(), WithText(13018));
    // Files 1 and 3 arrived and went again; so did the older copy of file 2.
    EXPECT_TRUE(files.FilesUnder(kPidFolder).empty());
    EXPECT_TRUE(files.IsFolder("G:\\System\\Update\\KE_GUIDE\\EN"));
    EXPECT_TRUE(volumes.Log().empty());
    EXPECT_EQ(window->closePosts, 1);
}

// 300 bytes reported free is not enough, so text 13018 is shown, nothing is copied to G: and the
// drive is never locked or ejected.
TEST_F(PidWizard, NoRoomCopiesNothing) {
    files.AddFolder("G:\\System\\Update");
    files.SetReportedFreeSpace('G', 300); // 3 x 100 bytes need more
    RunUpdate();
    EXPECT_EQ(messages.Texts(), WithText(13018));
    // Copies during extraction go elsewhere and are allowed; only a destination on G: fails the
    // test.
    for (const auto& copy : files.Operations(kfw::FakeFileSystem::Operation::CopyFile))
        EXPECT_NE(copy.destination.rfind("G:", 0), 0u) << copy.destination;
    EXPECT_TRUE(files.FilesUnder(kPidFolder).empty());
    EXPECT_TRUE(volumes.Log().empty());
    EXPECT_EQ(window->closePosts, 1);
}

} // namespace
