// The four pages on a fake controller and window: texts by the kind of
// package, buttons, the no-cancel rules, the column and the refresh.
#include "package/CFwUpBaseFwInfo.h"
#include "package/ResourceIds.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeResources.h"
#include "platform/fake/FakeWizardWindow.h"
#include "ui/CJpegData.h"
#include "ui/CWizard1Opening.h"
#include "ui/CWizard21Version.h"
#include "ui/CWizard22NotUpdate.h"
#include "ui/CWizard4UpdateEnd.h"
#include "ui/IWizardSheet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using kfw::WizardButton;

// Indexes the text arrays in FakeSheet::SetKind, so the order of the enumerators must match the
// order of those arrays.
enum class Kind { Pid, Firmware, Contents };

// Plays the wizard controller. It returns fixed texts whose placeholders show which argument each
// page puts where, and it counts starts and completion markers so the tests can check the calls
// the pages make.
class FakeSheet : public IWizardSheet {
public:
    explicit FakeSheet(kfw::IWizardWindow& window) : m_window(window) {}

    kfw::IWizardWindow& Window() override { return m_window; }
    const CFwUpBaseFwInfo* GetFirstFwInfo() const override { return &entry; }
    std::string GetModelLine() const override { return "Model: %s"; }
    std::string GetConnectGuide() const override { return connectGuide; }
    std::string GetConfirm() const override { return confirm; }
    std::string GetNotRequired() const override { return "[%s|%s|%s] not required"; }
    std::string GetCompleted() const override { return completed; }
    std::string GetStartButton() const override { return "&Start"; }
    std::string GetNextButton() const override { return "&Next"; }
    std::string GetCancelButton() const override { return "Cancel"; }
    std::string GetFinishButton() const override { return "&Finish"; }
    std::string GetRecorderName() const override { return "Recorder"; }
    std::string GetFixedModelLine() const override { return "Model: ZR-40"; }
    std::string GetContentsName() const override { return "Voice Guide"; }
    std::string GetDeviceModel() const override { return "DR-100"; }
    std::string GetDeviceVersionText() const override { return "1.05"; }
    // Any non-zero mode counts as the no-cancel option; the pages then read the exact mode to
    // choose their rules.
    bool HasNoCancelOption() const override { return noCancelMode != 0; }
    int GetNoCancelMode() const override { return noCancelMode; }
    void SetClosePermitted(bool permitted) override { closePermitted = permitted; }
    // Forwarded to the window, so the tests can compare the window's close command with
    // closePermitted.
    void EnableCloseCommand(bool enabled) override { m_window.EnableCloseCommand(enabled); }
    void StartUpdate() override { ++starts; }
    void WriteCompletionMarker() override { ++markers; }

    // Sets the flags the pages read to tell a PID, firmware or contents package apart, plus a
    // version 1.10.0 that appears in the texts as 1.10.
    void SetKind(Kind kind) {
        // Only Kind::Pid has m_bDeviceId 0, and only Kind::Contents sets m_bContents.
        entry.m_bDeviceId = kind == Kind::Pid ? 0 : 1;
        entry.m_bContents = kind == Kind::Contents ? 1 : 0;
        entry.m_version = FIRM_VERSION{1, 10, 0};
        // Texts whose placeholders show which argument lands where.
        const char* guides[] = {"pid %s", "fw %s %s %s", "contents %s %s %s"};
        const char* confirms[] = {"pid %s", "fw %s %s %s %s", "contents %s %s %s"};
        // The PID completion text is shown unformatted: the UpdateEndPid case expects its %s to
        // stay in place.
        const char* completes[] = {"\"\nstored %s as is\"", "fw %s %s", "contents %s %s"};
        connectGuide = guides[static_cast<int>(kind)];
        confirm = confirms[static_cast<int>(kind)];
        completed = completes[static_cast<int>(kind)];
    }

    CFwUpBaseFwInfo entry;
    std::string connectGuide, confirm, completed;
    int noCancelMode = 0;
    bool closePermitted = true;
    int starts = 0;
    int markers = 0;

private:
    kfw::IWizardWindow& m_window;
};

// Builds the four pages on one sheet, window and resource set; the window's 500 is the page width,
// which puts the picture column at 50.
class PagesTest : public ::testing::Test {
public:
    // Firmware is the default kind; a test that needs another kind calls SetKind itself.
    void SetUp() override { sheet.SetKind(Kind::Firmware); }

    kfw::FakeClock clock;
    kfw::FakeWizardWindow window{clock, 500};
    kfw::FakeResources resources;
    FakeSheet sheet{window};
    CWizard1Opening opening{sheet, resources};
    CWizard21Version version{sheet, resources};
    CWizard22NotUpdate notUpdate{sheet, resources};
    CWizard4UpdateEnd updateEnd{sheet, resources};

    // Maps 0 to 3 to the pages in wizard order, the same numbering the window uses in its pages
    // record.
    CWizardPage& PageAt(int index) {
        CWizardPage* pages[] = {&opening, &version, &notUpdate, &updateEnd};
        return *pages[index];
    }
};

// One PageTexts row: after the page is activated for the given kind, the window must show
// modelLine, which is empty for the opening page, and comment.
struct TextCase {
    const char* name;
    Kind kind;
    int page;
    const char* modelLine;
    const char* comment;
};

class PageTexts : public PagesTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(PageTexts, FollowTheKindOfTheFirstEntry) {
    const TextCase& c = GetParam();
    sheet.SetKind(c.kind);
    PageAt(c.page).OnSetActive();
    const kfw::WizardPageView& view = window.pages.at(c.page);
    // Only the opening page, index 0, has no model line.
    EXPECT_EQ(view.hasModelLine, c.page != 0);
    EXPECT_EQ(view.modelLine, c.modelLine);
    EXPECT_EQ(view.comment, c.comment);
}

// Tracing VersionFirmware: "fw %s %s %s %s" gets model DR-100, device version 1.05, package
// version 1.10 and the Start caption. The opening page instead puts in the version and then the
// recorder name twice, and the PID pages use the fixed model line.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageTexts,
    ::testing::Values(
        TextCase{"OpeningPid", Kind::Pid, 0, "", "pid 1.10"},
        TextCase{"OpeningFirmware", Kind::Firmware, 0, "", "fw 1.10 Recorder Recorder"},
        TextCase{"OpeningContents", Kind::Contents, 0, "", "contents Voice Guide Recorder Recorder"},
        TextCase{"VersionPid", Kind::Pid, 1, "Model: ZR-40", "pid 1.10"},
        TextCase{"VersionFirmware", Kind::Firmware, 1, "Model: DR-100", "fw DR-100 1.05 1.10 &Start"},
        TextCase{"VersionContents", Kind::Contents, 1, "Model: DR-100", "contents DR-100 Voice Guide &Start"},
        TextCase{"NotUpdateFirmware", Kind::Firmware, 2, "Model: DR-100", "[DR-100|1.05|1.10] not required"},
        TextCase{"NotUpdateContents", Kind::Contents, 2, "Model: DR-100", "[DR-100|1.05|1.10] not required"},
        TextCase{"UpdateEndPid", Kind::Pid, 3, "Model: ZR-40", "\"\nstored %s as is\""},
        TextCase{"UpdateEndFirmware", Kind::Firmware, 3, "Model: DR-100", "fw 1.10 DR-100"},
        TextCase{"UpdateEndContents", Kind::Contents, 3, "Model: DR-100", "contents Voice Guide DR-100"}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return param.param.name; });

// One PageButtons row: the state of Next and Cancel, the close command and the focus after the
// page is activated in the given no-cancel mode.
struct ButtonCase {
    const char* name;
    int page;
    int noCancelMode;
    bool nextShown;
    const char* nextCaption; // null: not set by the page
    const char* cancelCaption;
    bool cancelEnabled;
    WizardButton focus;
};

class PageButtons : public PagesTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(PageButtons, AreSetByTheCurrentPage) {
    const ButtonCase& c = GetParam();
    sheet.noCancelMode = c.noCancelMode;
    // What the previous page left: buttons enabled, close permitted or not.
    window.EnableButton(WizardButton::Cancel, c.noCancelMode == 0 || c.page < 2 ? true : false);
    PageAt(c.page).OnSetActive();
    EXPECT_EQ(window.buttons[WizardButton::Next].shown, c.nextShown);
    EXPECT_EQ(window.buttons[WizardButton::Next].enabled, c.nextShown);
    if (c.nextCaption) {
        EXPECT_EQ(window.buttons[WizardButton::Next].caption, c.nextCaption);
    }
    EXPECT_EQ(window.buttons[WizardButton::Cancel].caption, c.cancelCaption);
    EXPECT_EQ(window.buttons[WizardButton::Cancel].enabled, c.cancelEnabled);
    // Cancel's enabled state, the window's close command and the sheet's close permission must all
    // agree.
    EXPECT_EQ(window.closeCommandEnabled, c.cancelEnabled);
    EXPECT_EQ(sheet.closePermitted, c.cancelEnabled);
    EXPECT_EQ(window.focus, c.focus);
}

// Next is shown, enabled and captioned Start only on the version page. In no-cancel modes only the
// first two pages disable Cancel. Mode 1 turns the NotUpdate page's Cancel caption into Next,
// while mode 2 keeps Finish.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageButtons,
    ::testing::Values(ButtonCase{"Opening", 0, 0, false, nullptr, "Cancel", true, WizardButton::Cancel},
                      ButtonCase{"OpeningNoCancel", 0, 2, false, nullptr, "Cancel", false, WizardButton::Cancel},
                      ButtonCase{"Version", 1, 0, true, "&Start", "Cancel", true, WizardButton::Next},
                      ButtonCase{"VersionNoCancel", 1, 1, true, "&Start", "Cancel", false, WizardButton::Next},
                      ButtonCase{"NotUpdate", 2, 0, false, nullptr, "&Finish", true, WizardButton::Cancel},
                      ButtonCase{"NotUpdateNoCancel1", 2, 1, false, nullptr, "&Next", true, WizardButton::Cancel},
                      ButtonCase{"NotUpdateNoCancel2", 2, 2, false, nullptr, "&Finish", true, WizardButton::Cancel},
                      ButtonCase{"UpdateEnd", 3, 0, false, nullptr, "&Finish", true, WizardButton::Cancel},
                      ButtonCase{"UpdateEndNoCancel2", 3, 2, false, nullptr, "&Finish", true, WizardButton::Cancel}),
    [](const ::testing::TestParamInfo<ButtonCase>& param) { return param.param.name; });

// Cancel on the last two pages writes a completion marker in any non-zero mode, and on the first
// two it never does, so each non-zero mode yields exactly two.
TEST_F(PagesTest, FinishingWritesTheMarkerOnlyInNoCancelModes) {
    for (int mode : {0, 1, 2}) {
        sheet.noCancelMode = mode;
        sheet.markers = 0;
        notUpdate.OnCancel();
        updateEnd.OnCancel();
        opening.OnCancel();
        version.OnCancel();
        EXPECT_EQ(sheet.markers, mode == 0 ? 0 : 2) << "mode " << mode;
    }
}

TEST_F(PagesTest, StartOnTheVersionPageStartsTheUpdateAndStays) {
    version.OnSetActive();
    // Next on the version page asks the sheet to start the update exactly once.
    version.OnWizardNext();
    EXPECT_EQ(sheet.starts, 1);
}

// Pages that were never activated have nothing to rewrite, so RefreshTexts must leave the window
// untouched.
TEST_F(PagesTest, RefreshBeforeTheFirstActivationDoesNothing) {
    for (int index = 0; index < 4; ++index) PageAt(index).RefreshTexts();
    EXPECT_TRUE(window.pages.empty());
    EXPECT_TRUE(window.log.empty());
}

// Refresh re-reads the sheet, which here has a new version 2.00, and rewrites the texts and the
// caption, but keeps the enabled states that something else set.
TEST_F(PagesTest, RefreshRewritesTextsButLeavesCancelAndCloseAlone) {
    sheet.noCancelMode = 1;
    notUpdate.OnSetActive();
    // The controller's detection has changed what the pages show; meanwhile
    // something disabled the Cancel button.
    window.EnableButton(WizardButton::Cancel, false);
    window.EnableCloseCommand(false);
    sheet.closePermitted = false;
    // FIRM_VERSION 2.0.0 appears as 2.00 in the expected comment below.
    sheet.entry.m_version = FIRM_VERSION{2, 0, 0};
    notUpdate.RefreshTexts();
    EXPECT_EQ(window.pages.at(2).comment, "[DR-100|1.05|2.00] not required");
    EXPECT_EQ(window.buttons[WizardButton::Cancel].caption, "&Next");
    EXPECT_FALSE(window.buttons[WizardButton::Cancel].enabled);
    EXPECT_FALSE(window.closeCommandEnabled);
    EXPECT_FALSE(sheet.closePermitted);
}

TEST_F(PagesTest, UpdateEndPageNeverRefreshes) {
    updateEnd.OnSetActive();
    sheet.entry.m_version = FIRM_VERSION{2, 0, 0};
    // The completion page keeps the texts from its activation, so the later version change does
    // not reach it.
    updateEnd.RefreshTexts();
    EXPECT_EQ(window.pages.at(3).comment, "fw 1.10 DR-100");
}

TEST(WizardColumn, IsCentredAndTruncatedTowardZero) {
    // The pairs fit (width - 400) / 2 in integer division, which truncates toward zero: 399 gives
    // 0, 398 gives -1 and 0 gives -200.
    const std::pair<int, int> cases[] = {{500, 50}, {400, 0}, {401, 0}, {399, 0}, {398, -1}, {300, -50}, {0, -200}};
    for (const auto& [width, x] : cases) EXPECT_EQ(CWizardPage::ColumnX(width), x) << "width " << width;
}

TEST_F(PagesTest, ColumnFollowsThePageWidthAndStaysOnReactivation) {
    kfw::FakeWizardWindow narrow(clock, 300);
    FakeSheet other(narrow);
    other.SetKind(Kind::Firmware);
    CWizard21Version page(other, resources);
    CWizard1Opening first(other, resources);
    page.OnSetActive();
    first.OnSetActive();
    // A 300-wide page gives a column of (300 - 400) / 2 = -50 for both pages.
    EXPECT_EQ(narrow.pages.at(1).pictureX, -50);
    EXPECT_EQ(narrow.pages.at(0).pictureX, -50);

    // Activated again in a page of another width: the version page keeps the
    // column of its first activation, the opening page follows the page.
    narrow.SetPageWidth(600);
    page.OnSetActive();
    first.OnSetActive();
    EXPECT_EQ(page.m_nPictureX, -50);
    EXPECT_EQ(narrow.pages.at(1).pictureX, -50);
    EXPECT_EQ(first.m_nPictureX, 100);
    EXPECT_EQ(narrow.pages.at(0).pictureX, 100);
}

// Only the opening page gets real JPEG data. The version page gets 100 bytes that are not a JPEG,
// and no resource is added for the last page, so both must show no picture.
TEST_F(PagesTest, PagesShowTheirOwnPictureOrNoneWhenItIsNoJpeg) {
    std::ifstream file(KFW_WIZARD_PICTURE, std::ios::binary);
    const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(jpeg.empty());
    resources.Add(kResourceTypeBin, IDR_BIN_WIZARD1_JPEG, jpeg);
    resources.Add(kResourceTypeBin, IDR_BIN_WIZARD2_JPEG, std::vector<uint8_t>(100, 0x42));
    opening.OnSetActive();
    version.OnSetActive();
    updateEnd.OnSetActive(); // resource 160 missing
    ASSERT_NE(window.pages.at(0).picture, nullptr);
    EXPECT_EQ(*window.pages.at(0).picture, jpeg);
    // The width and height come from the picture data itself.
    EXPECT_EQ(window.pages.at(0).pictureWidth, 400);
    EXPECT_EQ(window.pages.at(0).pictureHeight, 232);
    EXPECT_EQ(window.pages.at(1).picture, nullptr);
    EXPECT_EQ(window.pages.at(3).picture, nullptr);
}

// The variants change byte 9 of one small image, cut it after 12 bytes, use a foreign header, or
// put a scan segment first. Only the original and the 0xC2 copy must yield the 400 by 232 size.
TEST(JpegSize, ReadsTheFrameHeaderOrRefuses) {
    // SOI, an APP0 segment, SOF0 of 232 x 400, then EOI.
    const std::vector<uint8_t> good = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xC0, 0x00, 0x0B,
                                       0x08, 0x00, 0xE8, 0x01, 0x90, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
    std::vector<uint8_t> progressive = good;
    progressive[9] = 0xC2;
    std::vector<uint8_t> huffmanOnly = good;
    huffmanOnly[9] = 0xC4;
    const std::vector<uint8_t> cut(good.begin(), good.begin() + 12);
    const std::vector<uint8_t> notJpeg = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
    const std::vector<uint8_t> scanFirst = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9};

    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
        bool ok;
    } cases[] = {{"baseline", good, true},         {"progressive", progressive, true},
                 {"no frame", huffmanOnly, false}, {"cut", cut, false},
                 {"png", notJpeg, false},          {"scan first", scanFirst, false}};
    for (const auto& c : cases) {
        // Both start at -1, so a reader that reports success without writing a size fails the
        // checks below.
        int32_t width = -1;
        int32_t height = -1;
        EXPECT_EQ(CJpegData::ReadJpegSize(c.bytes.data(), c.bytes.size(), width, height), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(width, 400) << c.name;
            EXPECT_EQ(height, 232) << c.name;
        }
    }
}

} // namespace
