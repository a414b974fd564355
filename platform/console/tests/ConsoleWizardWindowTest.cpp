/*
 * Runs ConsoleWizardWindow with a scripted handler, first on a pseudo-terminal and then on pipes,
 * and checks both the handler calls that the input leads to and the text drawn. While the test
 * thread sits in DoModal, a user thread reads the master side until a page appears and then types
 * keys. The handler's hook plays the controller, changing pages and buttons when it is called.
 * Message boxes go through ConsoleWizardMessageBox into a RecordingMessageBox, and a test notifier
 * posts device notices to the window's loop from another thread.
 */
#include "platform/console/ConsoleEventLoop.h"
#include "platform/console/ConsoleProgressViews.h"
#include "platform/console/ConsoleWizardMessageBox.h"
#include "platform/console/ConsoleWizardWindow.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/ScriptedWizardHandler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kfw {
namespace {

using Calls = std::vector<std::string>;

// Everything readable on `fd` until `until` has shown up (or a second of
// silence on the descriptor).
std::string Drain(int fd, const std::string& until) {
    // Returns at the first appearance of `until`, after a poll that waits a second in vain, or at
    // end of file.
    std::string out;
    while (out.find(until) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return out;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return out;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// What is readable on `fd` now.
std::string DrainNow(int fd) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    // poll with timeout 0 never waits, so this takes only bytes already written.
    while (::poll(&p, 1, 0) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The next search starts one past the last hit, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

void Type(int fd, const std::string& keys) {
    // A short write fails this assertion, which returns from Type only, not from the test that
    // called it.
    ASSERT_EQ(::write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

WizardPageView Page(const std::string& modelLine, const std::string& comment) {
    WizardPageView view;
    view.hasModelLine = !modelLine.empty();
    view.modelLine = modelLine;
    view.comment = comment;
    return view;
}

// The version page as the controller sets it up: "&Start" and "Cancel",
// the focus on Start.
void SetUpVersionPage(IWizardWindow& window) {
    // The mnemonic marks apply to the comment too: "&version" is drawn as "version" and "&&" as
    // one '&', as the expected text shows.
    window.ShowPage(1, Page("Model: DR-40", "Update the firmware to &version 2.00?\r\nPress Start && wait."));
    window.SetButtonCaption(WizardButton::Next, "&Start");
    window.SetButtonCaption(WizardButton::Cancel, "Cancel");
    window.SetFocusButton(WizardButton::Next);
}

class ConsoleWizardTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios settings{};
        ASSERT_EQ(::tcgetattr(slave, &settings), 0);
        // These are the flags before any window exists; tests compare LocalFlags with them to show
        // that raw mode was undone.
        before = settings.c_lflag;
        // Input and output are the same terminal, and -1 lets the window ask the descriptor
        // whether it is one.
        window = std::make_unique<ConsoleWizardWindow>(std::make_unique<ConsoleEventLoop>(clock), nullptr, boxes,
                                                       ConsoleWizardWindow::Options{slave, slave, -1});
    }
    void TearDown() override {
        // The window is destroyed while its descriptors are still open.
        window.reset();
        ::close(master);
        ::close(slave);
    }
    tcflag_t LocalFlags() const {
        termios now{};
        EXPECT_EQ(::tcgetattr(slave, &now), 0);
        return now.c_lflag;
    }

    int master = -1;
    int slave = -1;
    tcflag_t before = 0;
    // Timers run on virtual time.
    FakeClock clock;
    RecordingMessageBox printed;
    ConsoleWizardMessageBox boxes{printed};
    ScriptedWizardHandler handler;
    std::unique_ptr<ConsoleWizardWindow> window;
};

TEST_F(ConsoleWizardTerminal, ShowsThePageAndItsKeysAndFollowsTheKeysToFinish) {
    ASSERT_TRUE(window->IsTerminal());
    // The page is chosen before DoModal, so the first activation is "SetActive 1".
    window->SetActivePage(1);
    handler.hook = [&](const std::string& call) {
        if (call == "InitDialog") {
            window->SetCaption("Kestrel Update");
            window->HideBackButton();
        } else if (call == "SetActive 1") {
            SetUpVersionPage(*window);
        } else if (call == "Next") {
            window->ShowPage(3, Page("Model: DR-40", "The update is complete."));
            window->SetActivePage(3);
        } else if (call == "SetActive 3") {
            window->ShowButton(WizardButton::Next, false);
            window->SetButtonCaption(WizardButton::Cancel, "&Finish");
            window->SetFocusButton(WizardButton::Cancel);
        }
    };
    std::string offered;
    std::string finished;
    tcflag_t during = 0;
    std::thread user([&] {
        // The Enter hint is the last part of the page, so once it shows the page is complete; only
        // then are raw mode checked and keys typed.
        offered = Drain(master, "(Enter: Start)");
        termios now{};
        ::tcgetattr(slave, &now);
        during = now.c_lflag;
        Type(master, "x"); // no button's key
        // 's' is Start's mnemonic, so it presses Next, and the hook then moves to page 3.
        Type(master, "s");
        finished = Drain(master, "(Enter: Finish)");
        // Enter presses the focused button, which page 3 set to Cancel under the caption Finish.
        Type(master, "\r");
    });
    window->DoModal(handler);
    user.join();

    // The last call is Cancel, not Finish: the caption changed, but the button stays Cancel.
    EXPECT_EQ(handler.Calls(), (Calls{"InitDialog", "SetActive 1", "Next", "SetActive 3", "Cancel"}));
    EXPECT_NE(offered.find("== Kestrel Update ==\r\nModel: DR-40\r\n"
                           "Update the firmware to version 2.00?\r\nPress Start & wait.\r\n\r\n"
                           "[S]tart   [C]ancel   (Enter: Start)"),
              std::string::npos)
        << offered;
    // Drawn once per change, not once per call of the activation.
    EXPECT_EQ(offered.find("[S]tart"), offered.rfind("[S]tart")) << offered;
    // The hidden Next leaves no key, and the Enter hint names the focused Finish.
    EXPECT_NE(finished.find("The update is complete.\r\n\r\n[F]inish   (Enter: Finish)"), std::string::npos)
        << finished;
    // Back was hidden in InitDialog, so it is never offered.
    EXPECT_EQ(finished.find("Back"), std::string::npos);
    EXPECT_EQ(during & (ICANON | ECHO), 0u) << "single keys, no echo";
    EXPECT_EQ(LocalFlags(), before) << "the terminal as it was";
}

TEST_F(ConsoleWizardTerminal, KeysAndWhatTheyPress) {
    struct Case {
        const char* name;
        std::string keys;
        bool cancelEnabled;
        bool closePermitted;
        Calls expected; // after InitDialog and SetActive 1
    };
    // Esc followed by a letter presses that letter's key, as in Alt+S, while Esc with "[" or "O"
    // starts an arrow sequence that presses nothing. Ctrl+C calls the handler's close, which
    // closePermitted false refuses. With Cancel disabled, C and Esc reach the handler not at all.
    const Case cases[] = {
        {"Esc alone", "\x1b", true, true, {"Cancel"}},
        {"C", "C", true, true, {"Cancel"}},
        {"c", "c", true, true, {"Cancel"}},
        {"Enter on the focused Start, then Cancel", "\rc", true, true, {"Next", "Cancel"}},
        {"Alt+S", "\x1bs\x1b", true, true, {"Next", "Cancel"}},
        {"arrows are no Esc", "\x1b[A\x1bOB\x03", true, true, {"SysClose", "Cancel"}},
        {"Ctrl+C refused, then C",
         "\x03"
         "c",
         true,
         false,
         {"SysClose", "Cancel"}},
        {"Cancel disabled: C, Esc and Ctrl+C refused", "c\x1b\x03s", false, false, {"SysClose", "Next", "Cancel"}},
    };
    for (const Case& c : cases) {
        ScriptedWizardHandler script;
        script.closePermitted = c.closePermitted;
        // One window runs a DoModal for each row, and the page is set back to 1 before each.
        window->SetActivePage(1);
        script.hook = [&](const std::string& call) {
            if (call == "SetActive 1") {
                SetUpVersionPage(*window);
                window->EnableButton(WizardButton::Cancel, c.cancelEnabled);
                window->EnableCloseCommand(true);
                Type(master, c.keys);
            }
            // With Cancel disabled nothing else ends the dialog, so the hook closes it after Next,
            // and the close still reaches the handler as Cancel.
            if (call == "Next" && !c.cancelEnabled)
                window->PostClose(); // always closes, Cancel or not
        };
        window->DoModal(script);
        Calls expected{"InitDialog", "SetActive 1"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(script.Calls(), expected) << c.name;
        // Empties the master side, so one row's drawing does not pile up under the next.
        DrainNow(master); // what was drawn
    }
    EXPECT_EQ(LocalFlags(), before);
}

TEST_F(ConsoleWizardTerminal, MessageBoxWaitsForEnterWhileTheWindowGoesOn) {
    std::jthread worker;
    std::atomic<bool> openSeen{false};
    handler.hook = [&](const std::string& call) {
        if (call != "SetActive 0")
            return;
        window->SetButtonCaption(WizardButton::Cancel, "Cancel");
        window->ShowButton(WizardButton::Next, false);
        // The box is shown from another thread, so the window thread keeps running its loop and
        // reading keys while the box waits.
        worker = std::jthread([&] {
            boxes.Show("kestrel-fwup", "The recorder has been disconnected.", MessageIcon::None);
            window->PostClose();
        });
    };
    std::string drawn;
    std::thread user([&] {
        drawn = Drain(master, "Press Enter");
        // This runs once "Press Enter" has been drawn, so the box is open here.
        openSeen = window->HasOpenMessageBox();
        Type(master, "c");  // the page behind the box does not get it
        Type(master, "\r"); // the box's OK
    });
    window->DoModal(handler);
    user.join();
    worker.join();
    // Adds what the window drew after the user thread stopped reading, such as the page drawn
    // again once the box closed.
    drawn += DrainNow(master);

    EXPECT_TRUE(openSeen);
    EXPECT_FALSE(window->HasOpenMessageBox());
    ASSERT_EQ(printed.Texts(), (std::vector<std::string>{"The recorder has been disconnected."}));
    EXPECT_EQ(handler.Calls(), (Calls{"InitDialog", "SetActive 0", "Cancel"})) << "c went to the box";
    EXPECT_EQ(Count(drawn, "[C]ancel"), 2u) << "the page is drawn again under the box: " << drawn;
}

TEST_F(ConsoleWizardTerminal, BoxOnTheWindowThreadKeepsTimersRunningAndClosesFromAnotherThread) {
    std::jthread closer;
    bool returned = false;
    handler.hook = [&](const std::string& call) {
        if (call == "SetActive 0") {
            // Here the box opens on the window's own thread, in the middle of a handler call, and
            // the timer set just before must keep firing while it waits.
            window->SetTimer(3, 1);
            boxes.Show("kestrel-fwup", "Update failed.", MessageIcon::Error);
            returned = true;
            window->KillTimer(3);
            window->PostClose();
        }
        // On the second tick another thread closes the box, which lets Show return to the hook.
        if (call == "Timer 3" && handler.Count("Timer 3") == 2)
            closer = std::jthread([&] { window->CloseOpenMessageBoxes(); });
    };
    window->DoModal(handler);
    closer.join();
    EXPECT_TRUE(returned);
    EXPECT_GE(handler.Count("Timer 3"), 2u); // and maybe one more before the close lands
    // The PostClose after the box reaches the handler as Cancel.
    EXPECT_EQ(handler.Calls().back(), "Cancel");
}

class ConsoleWizardPipe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(input), 0);
        // The read end is made non-blocking next, so Printed stops at an empty pipe instead of
        // waiting on a write end that is still open.
        ASSERT_EQ(::pipe(output), 0);
        ::fcntl(output[0], F_SETFL, O_NONBLOCK);
        window = std::make_unique<ConsoleWizardWindow>(std::make_unique<ConsoleEventLoop>(clock), nullptr, boxes,
                                                       ConsoleWizardWindow::Options{input[0], output[1], -1});
    }
    void TearDown() override {
        for (int fd : {input[0], input[1], output[0], output[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    void Feed(const std::string& lines) {
        // Writing all lines and then closing the write end gives the window end of input right
        // after the last line; -1 keeps TearDown from closing it twice.
        Type(input[1], lines);
        ::close(input[1]);
        input[1] = -1;
    }
    std::string Printed() {
        std::string out;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(output[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
        return out;
    }

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    FakeClock clock;
    RecordingMessageBox printed;
    ConsoleWizardMessageBox boxes{printed};
    ScriptedWizardHandler handler;
    std::unique_ptr<ConsoleWizardWindow> window;
};

TEST_F(ConsoleWizardPipe, NoInputCancelsAtOnce) {
    // End of input with Cancel enabled presses Cancel at once, after the page has been printed.
    Feed("");
    EXPECT_FALSE(window->IsTerminal());
    window->DoModal(handler);
    EXPECT_EQ(handler.Calls(), (Calls{"InitDialog", "SetActive 0", "Cancel"}));
    EXPECT_NE(Printed().find("[C]ancel"), std::string::npos);
}

TEST_F(ConsoleWizardPipe, LinesCarryTheKeys) {
    window->SetActivePage(1);
    handler.hook = [&](const std::string& call) {
        if (call == "SetActive 1")
            SetUpVersionPage(*window);
    };
    // Leading spaces and case do not matter, so "  start" counts as S; the last "s" comes after
    // Cancel ended the dialog and is never pressed.
    Feed("x\n  start\n\nC\ns\n");
    window->DoModal(handler);
    // x: nothing; "start": S; an empty line: Enter on Start; C: Cancel.
    EXPECT_EQ(handler.Calls(), (Calls{"InitDialog", "SetActive 1", "Next", "Next", "Cancel"}));
    const std::string text = Printed();
    EXPECT_NE(text.find("Model: DR-40\nUpdate the firmware to version 2.00?\nPress Start & wait.\n\n"
                        "[S]tart   [C]ancel   (Enter: Start)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(printed.Count(), 0u);
}

TEST_F(ConsoleWizardPipe, EndOfInputWaitsForCancelToBeEnabledAndBoxesDoNotWait) {
    // A no-cancel page: Cancel comes back only when the update is over.
    handler.hook = [&](const std::string& call) {
        if (call == "SetActive 0") {
            // With Next hidden and Cancel disabled, end of input has nothing to press until the
            // third tick enables Cancel again.
            window->ShowButton(WizardButton::Next, false);
            window->EnableButton(WizardButton::Cancel, false);
            window->SetTimer(5, 1);
        }
        if (call == "Timer 5" && handler.Count("Timer 5") == 3) {
            boxes.Show("kestrel-fwup", "The recorder has been disconnected.", MessageIcon::None);
            // Without a terminal the box prints and returns at once, so none is open right after
            // Show.
            EXPECT_FALSE(window->HasOpenMessageBox());
            window->KillTimer(5);
            window->EnableButton(WizardButton::Cancel, true);
        }
    };
    Feed("");
    window->DoModal(handler);
    EXPECT_EQ(handler.Calls(), (Calls{"InitDialog", "SetActive 0", "Timer 5", "Timer 5", "Timer 5", "Cancel"}));
    EXPECT_EQ(printed.Count(), 1u);
}

// Device notices from a test: Start hands out the window's loop.
class TestNotifier : public IDeviceNotifier {
public:
    // Keeps the loop that the window hands over, so the worker thread can post to it as a device
    // would.
    bool Start(IMessageLoop& target) override {
        loop = &target;
        return true;
    }
    void Stop() override { loop = nullptr; }
    uintptr_t RegisterInterface(DeviceInterfaceClass) override { return 7; }
    void UnregisterInterface(uintptr_t handle) override { unregistered.push_back(handle); }

    // Atomic because the worker thread reads it while the window thread sets and clears it.
    std::atomic<IMessageLoop*> loop{nullptr};
    std::vector<uintptr_t> unregistered;
};

TEST(ConsoleWizardThreads, DeviceNoticesSendAndPostCloseFromOtherThreads) {
    int input[2];
    ASSERT_EQ(::pipe(input), 0); // kept open: no key, no end of input
    // Output goes to /dev/null: this test checks calls, not drawing.
    const int devNull = ::open("/dev/null", O_WRONLY);
    RecordingMessageBox printed;
    ConsoleWizardMessageBox boxes(printed);
    TestNotifier notifier;
    ConsoleWizardWindow window(std::make_unique<ConsoleEventLoop>(), &notifier, boxes,
                               ConsoleWizardWindow::Options{input[0], devNull, -1});
    ScriptedWizardHandler handler;
    std::jthread worker;
    std::thread::id sentOn;
    handler.hook = [&](const std::string& call) {
        if (call == "InitDialog") {
            EXPECT_EQ(window.RegisterDeviceNotification(DeviceInterfaceClass::UsbDevice), 7u);
        }
        if (call != "SetActive 0")
            return;
        worker = std::jthread([&] {
            DeviceTarget volume;
            // Bit 4 of the unit mask; the expected call below shows it as "Volume 16".
            volume.unitMask = 1u << 4;
            notifier.loop.load()->Post(kWmDeviceChange, kDeviceRemoveComplete, EncodeDeviceTarget(volume));
            // Send runs the call on the window's thread; sentOn is compared with the thread that
            // runs DoModal.
            window.Send([&] {
                sentOn = std::this_thread::get_id();
                window.SetActivePage(2);
            });
            window.PostClose();
        });
    };
    window.DoModal(handler);
    worker.join();
    window.UnregisterDeviceNotification(7);
    // The device notice comes before "SetActive 2" because the worker posts it first and both pass
    // through the window's loop in order.
    EXPECT_EQ(handler.Calls(), (Calls{"InitDialog", "SetActive 0", "Device 32772 Volume 16", "SetActive 2", "Cancel"}));
    EXPECT_EQ(sentOn, std::this_thread::get_id());
    EXPECT_EQ(notifier.loop.load(), nullptr) << "stopped with the window";
    EXPECT_EQ(notifier.unregistered, (std::vector<uintptr_t>{7}));
    for (int fd : {input[0], input[1], devNull}) ::close(fd);
}

TEST(ConsoleWizardViews, TheConsoleFactoryMakesAWizardWindowWithItsMessageBox) {
    RecordingMessageBox printed;
    ConsoleProgressViews views(printed);
    std::unique_ptr<IWizardWindow> wizard = views.CreateWizardWindow(nullptr);
    ASSERT_NE(wizard, nullptr);
    views.MessageBox().Show("kestrel-fwup", "Text", MessageIcon::Error);
    // The text reaches the RecordingMessageBox that was given to the factory.
    EXPECT_EQ(printed.Texts(), (std::vector<std::string>{"Text"}));
    EXPECT_FALSE(wizard->HasOpenMessageBox());
}

} // namespace
} // namespace kfw
