/*
 * Tests drive CUpdateProgress against a FakeView that keeps widget state and a TestLoop that
 * queues posted messages, both writing into the UpdateWorld's shared timeline. Some tests call the
 * dialog's handlers directly. Others call DoModal, which starts the worker when m_bRunWorker is
 * set and dispatches its posts through TestLoop::Run until Quit. FakeView::ShowError runs a test
 * hook while the box is "open", and TestLoop::PumpPending lets that hook dispatch queued messages
 * from inside the handler, the way a nested modal loop does. Assertions then compare widget state,
 * the fake clock's sleeps and the relative order of timeline entries.
 */
#include "update/CUpdateProgress.h"

#include "package/ResourceIds.h"
#include "platform/IProgressView.h"
#include "update/tests/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>

namespace {

using update_test::Timeline;
using update_test::UpdateWorld;

// The widgets as state plus a log of every call in the shared timeline.
class FakeView : public kfw::IProgressView {
public:
    // The timeline is held by reference, so it must outlive the view; the fixture declares the
    // world first for that reason.
    explicit FakeView(Timeline& timeline) : m_timeline(timeline) {}

    // The comma operator logs first and then yields true, so creation never fails in these tests.
    bool Create() override { return Log("create"), true; }
    void SetCaption(const std::string& text) override { caption = text, Log("caption " + text); }
    void MakeTopmost(bool centre) override { topmost = true, centred = centre, Log("topmost"); }
    void Show() override { shown = true, Log("show"); }
    // Status, percent and bar are kept as state only and are not logged, so the timeline holds
    // just creation, visibility, marquee, box and destroy events.
    void SetStatusText(const std::string& text) override { status = text; }
    void SetPercentText(const std::string& text) override { percent = text; }
    // Every position is kept as well as the last one, so a test can check each extraction step,
    // for example 7, 15, 22, 30.
    void SetBarPosition(int value) override { bar = value, positions.push_back(value); }
    void SetMarquee(bool on) override { marquee = on, Log(on ? "marquee on" : "marquee off"); }
    // The box is logged as open, then onError runs as if the user had not yet confirmed it, then
    // it is logged as confirmed; tests compare these entries against "loop quit".
    void ShowError(const std::string& boxCaption, const std::string& text) override {
        errors.push_back(boxCaption + "|" + text);
        Log("box open");
        if (onError)
            onError();
        Log("box confirmed");
    }
    void Destroy() override { destroyed = true, Log("destroy"); }

    std::string caption, status, percent;
    int bar = 0;
    std::vector<int> positions;
    bool marquee = false, topmost = false, centred = false, shown = false, destroyed = false;
    std::vector<std::string> errors;
    std::function<void()> onError;

private:
    void Log(const std::string& what) { m_timeline.Add("view " + what); }
    Timeline& m_timeline;
};

// A window's queue that a test can also pump from inside a handler, the way
// a toolkit's modal message box keeps dispatching the window's messages.
class TestLoop : public kfw::IMessageLoop {
public:
    explicit TestLoop(Timeline& timeline) : m_timeline(timeline) {}

    // Posts may come from the worker thread, hence the lock. Once Run has finished, later posts
    // are dropped rather than queued. The entry reads, for example, "post phase 1 0".
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended)
            return;
        m_queue.push_back(kfw::WindowMessage{message, wParam, lParam});
        ++m_posts;
        m_timeline.Add("post " + update_test::MessageName(message) + " " + std::to_string(wParam) + " " +
                       std::to_string(lParam));
        m_changed.notify_all();
    }
    // The dispatch pointer is kept so that PumpPending can reuse it while Run is active. m_quit is
    // checked only between messages, so a Quit from inside a handler ends the loop after that
    // handler returns. An empty queue for 10 s returns -99 instead of blocking the test forever.
    int Run(const std::function<void(const kfw::WindowMessage&)>& dispatch) override {
        m_dispatch = &dispatch;
        while (!m_quit) {
            kfw::WindowMessage message;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_queue.empty(); }))
                    return -99; // the dialog never ended: a hang, reported as a failure
                message = m_queue.front();
                m_queue.pop_front();
            }
            dispatch(message);
        }
        // Marking the loop ended makes Post ignore any message a still-running worker sends after
        // the dialog closed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_dispatch = nullptr;
        return m_result;
    }
    // Quit only sets flags; Run notices them after the current dispatch. The "loop quit" entry is
    // what the ordering checks look for.
    void Quit(int result) override {
        m_quit = true;
        m_result = result;
        m_timeline.Add("loop quit");
    }
    // The progress dialog needs posts only.
    void SetTimer(uintptr_t, uint32_t) override { ADD_FAILURE() << "SetTimer"; }
    void KillTimer(uintptr_t) override { ADD_FAILURE() << "KillTimer"; }
    uintptr_t WatchFd(int, short, std::function<void(short)>) override {
        ADD_FAILURE() << "WatchFd";
        return 0;
    }
    void Unwatch(uintptr_t) override { ADD_FAILURE() << "Unwatch"; }
    void Send(const std::function<void()>&) override { ADD_FAILURE() << "Send"; }
    int Pump(const std::function<void(const kfw::WindowMessage&)>&, uint32_t) override {
        ADD_FAILURE() << "Pump";
        return 0;
    }

    // Blocks (10 s at most) until `count` messages have been posted in all.
    bool WaitForPosts(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_posts >= count; });
    }
    // Dispatches everything queued now, from inside the current handler.
    void PumpPending() {
        for (;;) {
            kfw::WindowMessage message;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_queue.empty())
                    return;
                message = m_queue.front();
                m_queue.pop_front();
            }
            (*m_dispatch)(message);
        }
    }
    // A test reads this from inside the error box hook to learn whether the dialog tried to end
    // while the box was up.
    bool QuitRequested() const { return m_quit; }

private:
    Timeline& m_timeline;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<kfw::WindowMessage> m_queue;
    // This points at Run's argument and is valid only while Run is executing; it is reset to null
    // when Run returns.
    const std::function<void(const kfw::WindowMessage&)>* m_dispatch = nullptr;
    int m_posts = 0;
    bool m_ended = false;
    bool m_quit = false;
    int m_result = 0;
};

// UTF-16LE contents list of `count` files of 10 bytes, resources 251...
void AddContents(kfw::FakeResources& resources, int count) {
    // Each line reads like "251 10 KE_GUIDE\EN\KEG_0.ds2\r\n": resource id 251+i, a size of 10,
    // and a name. The matching 10-byte resource is filled with the byte i.
    std::string text;
    for (int i = 0; i < count; ++i) {
        const uint16_t id = static_cast<uint16_t>(251 + i);
        text += std::to_string(id) + " 10 KE_GUIDE\\EN\\KEG_" + std::to_string(i) + ".ds2\r\n";
        resources.Add(kResourceTypeBin, id, std::vector<uint8_t>(10, static_cast<uint8_t>(i)));
    }
    std::vector<uint8_t> utf16;
    // Appending a zero high byte after each byte yields UTF-16LE; this holds only because the text
    // is pure ASCII.
    for (unsigned char c : text) {
        utf16.push_back(c);
        utf16.push_back(0);
    }
    resources.Add(kResourceTypeBin, IDR_BIN_CONTENTS_LIST, utf16);
}

class ProgressDialog : public ::testing::Test {
protected:
    // Each call replaces any earlier dialog. The tests show that the last three SetTexts strings
    // are the status texts for copying, updating and done. The error texts are, in order, for
    // UPDERR_NO_SPACE, UPDERR_CANNOT_START, UPDERR_FAILED and UPDERR_DISCONNECTED.
    CUpdateProgress& Dialog(bool standalone) {
        dialog = std::make_unique<CUpdateProgress>(world.platform, view, loop, standalone);
        dialog->SetTexts("Update", "Copying", "Updating", "Done");
        dialog->SetErrorTexts("No disk space.", "Cannot start to update.", "Update failed.",
                              "The device has been disconnected.");
        return *dialog;
    }

    // Declaration order matters: world is constructed before view and loop, which bind to
    // world.timeline, and dialog, which refers to both, comes last.
    UpdateWorld world;
    FakeView view{world.timeline};
    TestLoop loop{world.timeline};
    std::unique_ptr<CUpdateProgress> dialog;
};

// Walks the phases in turn. Copying keeps the last progress of 45 as bar and "45%". Updating
// switches to the busy bar with no figure. The unknown value 3 changes nothing. Done fills the bar
// to 100 with no figure. The marquee message toggles the busy bar directly.
TEST_F(ProgressDialog, PhasesDriveStatusBarAndPercent) {
    CUpdateProgress& d = Dialog(false);
    // A dialog that is not standalone is made topmost but not centred.
    ASSERT_TRUE(d.CreateModeless("Update"));
    EXPECT_EQ(view.caption, "Update");
    EXPECT_TRUE(view.topmost);
    EXPECT_FALSE(view.centred);

    d.OnUpdateProgress(45, 0);
    d.OnUpdatePhase(UPDPHASE_COPYING, 0); // leaves bar and figure as they are
    EXPECT_EQ(view.status, "Copying");
    EXPECT_EQ(view.bar, 45);
    EXPECT_EQ(view.percent, "45%");
    EXPECT_FALSE(view.marquee);

    d.OnUpdatePhase(UPDPHASE_UPDATING, 0);
    EXPECT_EQ(view.status, "Updating");
    EXPECT_TRUE(view.marquee);
    EXPECT_EQ(view.percent, "");

    d.OnUpdatePhase(3, 0); // not a phase: the display stays
    EXPECT_EQ(view.status, "Updating");
    EXPECT_TRUE(view.marquee);

    d.OnUpdatePhase(UPDPHASE_DONE, 0);
    EXPECT_EQ(view.status, "Done");
    EXPECT_FALSE(view.marquee);
    EXPECT_EQ(view.bar, 100);
    EXPECT_EQ(view.percent, ""); // full bar, no number

    d.OnUpdateMarquee(1, 0);
    EXPECT_TRUE(view.marquee);
    d.OnUpdateMarquee(0, 0);
    EXPECT_FALSE(view.marquee);
    EXPECT_TRUE(view.errors.empty());
}

// Each error code maps to its configured text in a box captioned with the application name. Only
// the extraction code formats lParam into the stored string; unknown codes and zero show no box.
TEST_F(ProgressDialog, ErrorCodesShowTheirTexts) {
    world.resources.AddString(IDS_APPLICATION_ERROR, "Apprication Error(0x%08x)");
    CUpdateProgress& d = Dialog(false);
    ASSERT_TRUE(d.CreateModeless("Update"));

    // lParam matters only for UPDERR_EXTRACTION, where %08x turns 0x40002 into "00040002".
    const struct {
        uintptr_t code;
        intptr_t lParam;
        const char* shown; // null: no box
    } cases[] = {
        {UPDERR_DISCONNECTED, 0, "The device has been disconnected."},
        {UPDERR_NO_SPACE, 0, "No disk space."},
        {UPDERR_CANNOT_START, 0, "Cannot start to update."},
        {UPDERR_FAILED, 0, "Update failed."},
        {UPDERR_EXTRACTION, 0x40002, "Apprication Error(0x00040002)"},
        {UPDERR_EXTRACTION, 0x10010, "Apprication Error(0x00010010)"},
        {3, 0, nullptr},
        {0, 0, nullptr},
    };
    for (const auto& c : cases) {
        // Clearing before each case makes every expectation cover just the box that case produced.
        view.errors.clear();
        d.OnUpdateError(c.code, c.lParam);
        if (c.shown == nullptr)
            EXPECT_TRUE(view.errors.empty()) << c.code;
        else
            EXPECT_EQ(view.errors, std::vector<std::string>{std::string("kestrel-fwup|") + c.shown}) << c.code;
    }

    // The box is captioned with the application name, as every other box of
    // the program: the executable's name without its extension.
    world.system.SetExecutableName("Update.exe");
    // With the executable name set to "Update.exe", the caption becomes "Update", the name without
    // its extension.
    view.errors.clear();
    d.OnUpdateError(UPDERR_FAILED, 0);
    EXPECT_EQ(view.errors, std::vector<std::string>{"Update|Update failed."});

    // A code whose text is empty shows nothing.
    d.SetErrorTexts("", "x", "y", "z");
    // The NO_SPACE text was just set to empty, so this code must show no box at all.
    view.errors.clear();
    d.OnUpdateError(UPDERR_NO_SPACE, 0);
    EXPECT_TRUE(view.errors.empty());
}

// The first call has no stored string and falls back to the built-in text. In the second, the
// expected output shows that only %08x is substituted and %% collapses to %, while %s, %n and %d
// stay literal. So the stored text is not passed to a printf-style formatter as is.
TEST_F(ProgressDialog, ExtractionMessageIsNeverFormattedFromTheStoreBlindly) {
    // No string 401 in the store: the built-in text still reports the code.
    CUpdateProgress& d = Dialog(false);
    ASSERT_TRUE(d.CreateModeless("Update"));
    d.OnUpdateError(UPDERR_EXTRACTION, 0x20002);
    world.resources.AddString(IDS_APPLICATION_ERROR, "%s%n %08x %d%%");
    d.OnUpdateError(UPDERR_EXTRACTION, 0x20002);
    EXPECT_EQ(view.errors, (std::vector<std::string>{"kestrel-fwup|Apprication Error(0x00020002)",
                                                     "kestrel-fwup|%s%n 00020002 %d%"}));
}

// A standalone dialog without SetTargets has nothing to extract. DoModal returns 1 from the loop,
// the result stays 0, no box appears and nothing sleeps.
TEST_F(ProgressDialog, WithoutResourcesTheWorkerEndsTheDialogAtOnce) {
    CUpdateProgress& d = Dialog(true);
    // DoModal starts the worker only when this flag is set, so each worker test sets it before
    // DoModal.
    d.m_bRunWorker = 1;
    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_EQ(d.GetResult(), 0);
    EXPECT_TRUE(view.errors.empty());
    EXPECT_TRUE(view.centred); // standalone: centred and shown by itself
    EXPECT_EQ(view.status, "Copying");
    EXPECT_TRUE(view.destroyed);
    EXPECT_TRUE(world.clock.Sleeps().empty());
}

// Checks that an error box holds off the end of the dialog. The worker's end message is dispatched
// while the box is open, yet "loop quit" must follow "view box confirmed", and the view is
// destroyed only after the quit.
TEST_F(ProgressDialog, ErrorBoxStaysOpenAndTheDialogEndsOnlyAfterIt) {
    world.resources.AddString(IDS_APPLICATION_ERROR, "Apprication Error(0x%08x)");
    CResourceData resources(world.platform); // no work folder: extraction fails with 0x40002
    CUpdateProgress& d = Dialog(false);
    d.SetTargets("E:", "", &resources, "E:\\System\\Update\\", "");
    d.m_bRunWorker = 1;

    bool quitWhileOpen = true;
    // The hook waits until three posts exist in all, dispatches them from inside the box, then
    // records whether any of them requested a quit; the expectation is that none did.
    view.onError = [&] {
        // While the box is up the worker finishes: phase 1, the error, the end.
        ASSERT_TRUE(loop.WaitForPosts(3));
        loop.PumpPending();
        quitWhileOpen = loop.QuitRequested();
    };

    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_EQ(d.GetResult(), 0);
    EXPECT_FALSE(quitWhileOpen);
    EXPECT_EQ(view.errors, std::vector<std::string>{"kestrel-fwup|Apprication Error(0x00040002)"});
    const Timeline& t = world.timeline;
    EXPECT_LT(t.IndexOf("view box confirmed"), t.IndexOf("loop quit"));
    EXPECT_LT(t.IndexOf("loop quit"), t.IndexOf("view destroy"));
    // Exactly one 500 ms sleep happens, and it comes after the error post, as the check at the end
    // asserts.
    EXPECT_EQ(world.clock.Sleeps(), std::vector<uint32_t>{500});
    EXPECT_EQ(world.devices.Requests().size(), 0u); // the engine never ran
    // Phase 1, the code with the extraction's own code, then half a second.
    const std::vector<std::string> posts = t.Starting("post ");
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(posts[0], "post phase 1 0");
    // to_string prints lParam in decimal, so 0x40002 appears as 262146 in the entry.
    EXPECT_EQ(posts[1], "post error 9 " + std::to_string(0x40002));
    EXPECT_LT(t.IndexOf(posts[1]), t.IndexOf("sleep 500"));
}

// With four contents lines, extraction takes the bar from 0 to 30 in steps, pausing 200 ms after
// each. Then the dual engine runs, with its 1000 ms wait and a final 2000 ms one, and none of the
// single engine's 5000 ms waits.
TEST_F(ProgressDialog, WizardUpdateExtractsInStepsThenRunsTheDualEngine) {
    AddContents(world.resources, 4);
    CResourceData resources(world.platform);
    ASSERT_TRUE(resources.BuildPaths());
    CUpdateProgress& d = Dialog(false);
    d.SetTargets("E:", "", &resources, "E:\\System\\Update\\", "");
    d.m_bRunWorker = 1;

    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_EQ(d.GetResult(), 1);
    EXPECT_TRUE(view.errors.empty());

    // 4 lines: 30 * n / 4, each followed by 200 ms; then the engine's 1000 ms.
    ASSERT_GE(view.positions.size(), 4u);
    // Integer division of 30*n by 4 gives 30/4=7, 60/4=15, 90/4=22 and 120/4=30.
    EXPECT_EQ(std::vector<int>(view.positions.begin(), view.positions.begin() + 4), (std::vector<int>{7, 15, 22, 30}));
    // The copying text stands from before the first extracted file.
    EXPECT_EQ(world.timeline.Starting("post ").front(), "post phase 1 0");
    const std::vector<uint32_t> sleeps = world.clock.Sleeps();
    ASSERT_GE(sleeps.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(sleeps.begin(), sleeps.begin() + 5),
              (std::vector<uint32_t>{200, 200, 200, 200, 1000}));
    EXPECT_EQ(sleeps.back(), 2000u);                               // dual: no completion report after the close
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 5000u), 0); // the dual engine's shorter settling
    EXPECT_EQ(view.positions.back(), 100);
    // The wizard's dialog ends in the updating phase with the busy bar.
    EXPECT_EQ(view.status, "Updating");
    EXPECT_TRUE(view.marquee);
    // All four listed files must land under the update folder, and the recorder must execute the
    // update exactly once.
    EXPECT_EQ(world.files.FilesUnder("E:\\System\\Update\\").size(), 4u);
    EXPECT_EQ(world.devices.Recorder('E')->ExecutedUpdates(), 1);
}

// A standalone dialog with a single target ends showing Done with a full bar and no figure, and
// its result is 1.
TEST_F(ProgressDialog, SilentUpdateShowsCompletionBeforeTheDialogEnds) {
    AddContents(world.resources, 2);
    CResourceData resources(world.platform);
    ASSERT_TRUE(resources.BuildPaths());
    CUpdateProgress& d = Dialog(true);
    d.SetSingleTarget("E:", &resources, "E:\\System\\Update\\");
    d.m_bRunWorker = 1;

    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_EQ(d.GetResult(), 1);
    EXPECT_EQ(view.status, "Done");
    EXPECT_FALSE(view.marquee);
    EXPECT_EQ(view.bar, 100);
    EXPECT_EQ(view.percent, "");
    const std::vector<uint32_t> sleeps = world.clock.Sleeps();
    // The last sleep is the 2000 ms wait; the two 5000 ms waits belong to the single-destination
    // engine.
    EXPECT_EQ(sleeps.back(), 2000u);
    // The single-destination engine settles 5 s after entering update mode and after executing.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 5000u), 2);
}

TEST_F(ProgressDialog, FailedEngineLeavesResultZeroAfterShowingItsCode) {
    AddContents(world.resources, 2);
    world.devices.Recorder('E')->Config().checkConditions.push_back({0xE4, 0x03});
    CResourceData resources(world.platform);
    ASSERT_TRUE(resources.BuildPaths());
    CUpdateProgress& d = Dialog(true);
    d.SetSingleTarget("E:", &resources, "E:\\System\\Update\\");
    d.m_bRunWorker = 1;

    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_EQ(d.GetResult(), 0);
    EXPECT_EQ(view.errors, std::vector<std::string>{"kestrel-fwup|Update failed."});
}

} // namespace
