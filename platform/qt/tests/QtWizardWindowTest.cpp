/*
 * Tests the Qt wizard window by running DoModal with a ScriptedWizardHandler that records each
 * call as a string and runs a hook on it, so a test changes the window from inside those calls and
 * afterwards compares the recorded list. The fixture's Run queues the test body to run once the
 * window's loop is running and guards the run with a ten-second watchdog that posts a close.
 * TestNotifier keeps the loop the window starts it with, so a test can post device changes into
 * that loop from another thread. The tests cover mnemonic text, page layout and picture drawing,
 * close handling, timers, cross-thread Send and PostClose, and message boxes closed from worker
 * threads.
 */
#include "platform/fake/ScriptedWizardHandler.h"
#include "platform/IMessageLoop.h"
#include "platform/MnemonicText.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtViewFactory.h"
#include "platform/qt/QtWizardDialog.h"
#include "platform/qt/QtWizardPage.h"
#include "platform/qt/QtWizardWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kfw {
namespace {

// Lets the window's events run until `done` holds (two seconds at most).
bool WaitUntil(const std::function<bool()>& done) {
    // Processes events for at most 5 ms a pass, so focus changes and delayed clicks can happen
    // while polling; gives false once more than 2000 ms have passed with done still false.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > 2000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Encodes a solid dark-cyan picture of the given size as JPEG bytes in memory, the form in which
// WizardPageView takes its picture.
std::vector<uint8_t> Jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The test picture's colour, give or take what JPEG makes of it.
bool NearCyan(QRgb pixel) {
    // Each channel must lie within 11 of the expected value, enough to absorb what JPEG does to a
    // flat colour.
    const QColor expected(Qt::darkCyan);
    return std::abs(qRed(pixel) - expected.red()) < 12 && std::abs(qGreen(pixel) - expected.green()) < 12 &&
           std::abs(qBlue(pixel) - expected.blue()) < 12;
}

// Device notices from a test: Start hands out the window's loop.
class TestNotifier : public IDeviceNotifier {
public:
    // Start keeps the window's loop so a test can post into it and counts starts; Stop clears it.
    // RegisterInterface hands out 41 for the first registration, 42 for the second, so handles are
    // predictable.
    bool Start(IMessageLoop& target) override {
        loop = &target;
        ++starts;
        return true;
    }
    void Stop() override {
        loop = nullptr;
        ++stops;
    }
    uintptr_t RegisterInterface(DeviceInterfaceClass interfaceClass) override {
        registered.push_back(interfaceClass);
        return 40 + registered.size();
    }
    void UnregisterInterface(uintptr_t handle) override { unregistered.push_back(handle); }

    // Atomic because a poster thread reads it while the window runs.
    std::atomic<IMessageLoop*> loop{nullptr};
    int starts = 0;
    int stops = 0;
    std::vector<DeviceInterfaceClass> registered;
    std::vector<uintptr_t> unregistered;
};

class QtWizard : public ::testing::Test {
protected:
    // Runs the window with `script` started from inside its loop; a window
    // the script leaves open is closed after ten seconds and fails the test.
    void Run(const std::function<void()>& script) {
        // A zero-delay single shot fires only once an event loop runs, here DoModal's, so the
        // script runs inside the window.
        QTimer::singleShot(0, [&] { script(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the window did not close";
            // PostClose ends the window through the Cancel path, so DoModal returns and the
            // failure is reported instead of the test hanging.
            window.PostClose();
        });
        watchdog.start(10000);
        window.DoModal(handler);
    }

    QtWizardDialog& Dialog() { return *window.dialog(); }

    ScriptedWizardHandler handler;
    QtMessageBox messages;
    TestNotifier notifier;
    // Members are built in order, so the handler, message box and notifier exist before the window
    // that refers to them, and outlive it.
    QtWizardWindow window{&notifier, messages};
};

TEST(QtWizardText, MnemonicMarks) {
    struct Case {
        const char* text;
        const char* shown;
        size_t letter;
        const char* rich;
    };
    // Each case gives the text, what is shown without marks, the index of the marked letter in it
    // and a fragment of the rich text. "&&" is a literal ampersand, "&" before a letter marks it,
    // and a trailing lone "&" is dropped. In "Save & go", g sits at index 7; the rich form escapes
    // & < > and turns CR LF into <br>.
    const Case cases[] = {
        {"&Start", "Start", 0, "<u>S</u>tart"},
        {"Cancel", "Cancel", std::string::npos, "Cancel"},
        {"Save && &go", "Save & go", 7, "Save &amp; <u>g</u>o"},
        {"a<b>&&", "a<b>&", std::string::npos, "a&lt;b&gt;&amp;"},
        {"line\r\nnext &", "line\r\nnext ", std::string::npos, "line<br>next "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripMnemonic(c.text), c.shown) << c.text;
        EXPECT_EQ(MnemonicPosition(c.text), c.letter) << c.text;
        const QString rich = QtWizardPage::MnemonicRichText(c.text);
        EXPECT_TRUE(rich.contains(QString::fromUtf8(c.rich))) << c.text << " -> " << rich.toStdString();
    }
}

TEST_F(QtWizard, PagesShowTheirTextsAndPictureInTheColumnAndBackNeverShows) {
    const std::vector<uint8_t> picture = Jpeg(400, 232);
    window.SetActivePage(1); // before the window: only the page it opens on
    // The hook runs during InitDialog: it sets the caption, hides Back and fills all four pages,
    // each picture centred at x = (PageWidth − 400) / 2 = (500 − 400) / 2 = 50.
    handler.hook = [&](const std::string& call) {
        if (call != "InitDialog")
            return;
        window.SetCaption("Kestrel Update");
        window.HideBackButton();
        const int x = (window.PageWidth() - 400) / 2;
        for (int index = 0; index < 4; ++index) {
            WizardPageView view;
            view.hasModelLine = index != 0;
            view.modelLine = "Model: DR-" + std::to_string(index);
            view.comment = "Press &Start && wait.\r\nSecond line <b>";
            view.picture = &picture;
            view.pictureWidth = 400;
            view.pictureHeight = 232;
            view.pictureX = x;
            window.ShowPage(index, view);
        }
    };

    Run([&] {
        EXPECT_EQ(window.PageWidth(), 500);
        EXPECT_EQ(Dialog().windowTitle(), QStringLiteral("Kestrel Update"));
        // Only page 1 got SetActive, since the window opens on the page chosen before DoModal.
        EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"InitDialog", "SetActive 1"}));
        EXPECT_EQ(Dialog().stack()->currentIndex(), 1);

        for (int index : {0, 2, 3, 1}) {
            window.SetActivePage(index);
            EXPECT_EQ(window.GetActivePage(), index);
            EXPECT_EQ(Dialog().stack()->currentIndex(), index);
            EXPECT_FALSE(Dialog().backButton()->isVisible()) << index;
            EXPECT_FALSE(Dialog().backButton()->isEnabled()) << index;
        }
        // The loop through 0, 2, 3 and back to 1 activates page 1 a second time, so SetActive 1 is
        // recorded twice.
        EXPECT_EQ(handler.Count("SetActive 1"), 2u);

        QtWizardPage* page = Dialog().page(2);
        EXPECT_EQ(page->width(), 500);
        EXPECT_FALSE(page->picture().isNull());
        // The picture sits at the view's x of 50 with a top margin of 16, and both labels share
        // its 400-pixel column, the comment below the picture.
        EXPECT_EQ(page->pictureRect(), QRect(50, 16, 400, 232));
        EXPECT_EQ(page->modelLabel()->geometry().left(), 50);
        EXPECT_EQ(page->modelLabel()->width(), 400);
        EXPECT_EQ(page->commentLabel()->geometry().left(), 50);
        EXPECT_EQ(page->commentLabel()->width(), 400);
        EXPECT_GE(page->commentLabel()->geometry().top(), 16 + 232);
        EXPECT_LE(page->commentLabel()->geometry().bottom(), page->height());
        // The comment's rich text underlines the mnemonic, escapes the doubled ampersand and turns
        // CR LF into a break, while the accessible name is plain text with the marks removed and a
        // single newline.
        EXPECT_TRUE(page->commentLabel()->text().contains(QStringLiteral("<u>S</u>tart &amp; wait.<br>")));
        EXPECT_EQ(page->commentLabel()->accessibleName(), QStringLiteral("Press Start & wait.\nSecond line <b>"));
        EXPECT_EQ(page->modelLabel()->accessibleName(), QStringLiteral("Model: DR-2"));
        // Page 0 was shown with hasModelLine false, so its model label is hidden inside the page.
        EXPECT_FALSE(Dialog().page(0)->modelLabel()->isVisibleTo(Dialog().page(0)));

        // Every control a screen reader meets is named.
        for (QWidget* control : Dialog().findChildren<QWidget*>()) {
            if ((qobject_cast<QLabel*>(control) || qobject_cast<QPushButton*>(control)) && control->isVisible()) {
                EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
            }
        }

        // The picture is painted where the page says, scaled for the screen.
        const QImage shot = page->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        EXPECT_TRUE(NearCyan(shot.pixel(qRound(250 * ratio), qRound(130 * ratio))));
        EXPECT_TRUE(NearCyan(shot.pixel(qRound(52 * ratio), qRound(18 * ratio))));
        EXPECT_FALSE(NearCyan(shot.pixel(qRound(47 * ratio), qRound(130 * ratio))));
        EXPECT_FALSE(NearCyan(shot.pixel(qRound(250 * ratio), qRound(13 * ratio))));
        window.PostClose();
    });
    EXPECT_FALSE(Dialog().isVisible());
}

TEST_F(QtWizard, PictureThatCannotBeDecodedLeavesThePageWithoutOne) {
    const std::vector<uint8_t> broken{0xFF, 0xD8, 0x00, 0x01};
    WizardPageView view;
    view.comment = "text";
    view.picture = &broken;
    view.pictureX = 50;
    // Called before DoModal: the dialog and its pages exist from construction. Undecodable bytes
    // leave no picture and an empty picture rect, while the comment is still set.
    window.ShowPage(0, view);
    EXPECT_TRUE(Dialog().page(0)->picture().isNull());
    EXPECT_TRUE(Dialog().page(0)->pictureRect().isNull());
    EXPECT_EQ(Dialog().page(0)->commentLabel()->accessibleName(), QStringLiteral("text"));
}

TEST_F(QtWizard, CloseCommandIsIgnoredUntilPermittedThenCancels) {
    handler.closePermitted = false;
    Run([&] {
        // With closePermitted false the close request asks the handler once (SysClose) and is
        // refused without a Cancel.
        EXPECT_FALSE(Dialog().close());
        EXPECT_TRUE(Dialog().isVisible());
        EXPECT_EQ(handler.Count("SysClose"), 1u);
        EXPECT_EQ(handler.Count("Cancel"), 0u);

        // Greyed: the command does not even ask the controller.
        window.EnableCloseCommand(false);
        EXPECT_FALSE(Dialog().windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(Dialog().isVisible());
        handler.closePermitted = true;
        // Once greyed, the close is refused even though the handler would now permit it, and
        // SysClose is not asked again.
        EXPECT_FALSE(Dialog().close());
        EXPECT_EQ(handler.Count("SysClose"), 1u);
        QTest::keyClick(&Dialog(), Qt::Key_Escape);
        EXPECT_EQ(handler.Count("Cancel"), 1u) << "Esc is the Cancel button";
        // Clearing the record after the Cancel shows that ending the window adds no further
        // handler call.
        handler.Clear();
    });
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{}));

    // A second run: permitted close asks, cancels and ends.
    ScriptedWizardHandler second;
    // A window without a notifier, built in the test body: a zero-delay timer calls close() once
    // its loop runs, and a permitted close returns true after SysClose and then Cancel.
    QtWizardWindow other(nullptr, messages);
    QTimer::singleShot(0, [&] {
        other.EnableCloseCommand(true);
        EXPECT_TRUE(other.dialog()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(other.dialog()->close());
    });
    other.DoModal(second);
    EXPECT_EQ(second.Calls(), (std::vector<std::string>{"InitDialog", "SetActive 0", "SysClose", "Cancel"}));
}

TEST_F(QtWizard, CaptionsCarryMnemonicsAndEnterPressesTheFocusedButton) {
    handler.hook = [&](const std::string& call) {
        if (call != "SetActive 0")
            return;
        // Set when page 0 activates, inside the running window.
        window.SetButtonCaption(WizardButton::Next, "&Start");
        window.SetButtonCaption(WizardButton::Cancel, "Cancel");
        window.SetFocusButton(WizardButton::Next);
    };
    Run([&] {
        QPushButton* next = Dialog().nextButton();
        QPushButton* cancel = Dialog().cancelButton();
        EXPECT_EQ(next->text(), QStringLiteral("&Start"));
        // The text keeps "&" for Qt's shortcut, while the accessible name drops it.
        EXPECT_EQ(next->accessibleName(), QStringLiteral("Start"));
        EXPECT_EQ(cancel->accessibleName(), QStringLiteral("Cancel"));
        // Focus moves only once the window is active, so activation is awaited before focus is
        // checked.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Dialog()));
        EXPECT_TRUE(WaitUntil([&] { return next->hasFocus(); }));

        // A mnemonic presses the button at once and clicks it a moment later.
        QTest::keyClick(&Dialog(), Qt::Key_S, Qt::AltModifier);
        EXPECT_TRUE(next->isDown());
        EXPECT_TRUE(WaitUntil([&] { return handler.Count("Next") == 1; }));

        // Disabled or hidden, the button ignores its key.
        window.EnableButton(WizardButton::Next, false);
        QTest::keyClick(&Dialog(), Qt::Key_S, Qt::AltModifier);
        EXPECT_FALSE(next->isDown());
        window.EnableButton(WizardButton::Next, true);
        window.ShowButton(WizardButton::Next, false);
        EXPECT_FALSE(next->isVisible());
        QTest::keyClick(&Dialog(), Qt::Key_S, Qt::AltModifier);
        EXPECT_FALSE(next->isDown());
        window.ShowButton(WizardButton::Next, true);

        window.SetFocusButton(WizardButton::Next);
        EXPECT_TRUE(WaitUntil([&] { return next->hasFocus(); }));
        // Return on the focused Next clicks it at once, so the count reaches 2 without waiting.
        QTest::keyClick(next, Qt::Key_Return);
        EXPECT_EQ(handler.Count("Next"), 2u);

        // Cancel gets a caption with its own mnemonic; Enter on it cancels and ends the run, which
        // the counts after Run show as one Cancel and no SysClose.
        window.SetButtonCaption(WizardButton::Cancel, "&Finish");
        EXPECT_EQ(cancel->accessibleName(), QStringLiteral("Finish"));
        window.SetFocusButton(WizardButton::Cancel);
        EXPECT_TRUE(WaitUntil([&] { return cancel->hasFocus(); }));
        QTest::keyClick(cancel, Qt::Key_Enter);
    });
    EXPECT_EQ(handler.Count("Cancel"), 1u);
    EXPECT_EQ(handler.Count("SysClose"), 0u);
    EXPECT_FALSE(Dialog().isVisible());
}

TEST_F(QtWizard, InertWindowShowsNoPageAndClosesOnItsCloseCommand) {
    // InitDialog returning false makes the window inert: it shows the noPage widget, hides all
    // three buttons, ignores SetActivePage and Esc, and its close command ends it without asking
    // the handler even though closes are not permitted, so InitDialog is the only recorded call.
    handler.initResult = false;
    handler.closePermitted = false;
    Run([&] {
        EXPECT_EQ(Dialog().stack()->currentWidget()->objectName(), QStringLiteral("noPage"));
        EXPECT_FALSE(Dialog().nextButton()->isVisible());
        EXPECT_FALSE(Dialog().cancelButton()->isVisible());
        EXPECT_FALSE(Dialog().backButton()->isVisible());
        window.SetActivePage(2);
        EXPECT_EQ(Dialog().stack()->currentWidget()->objectName(), QStringLiteral("noPage"));
        QTest::keyClick(&Dialog(), Qt::Key_Escape);
        EXPECT_TRUE(Dialog().isVisible());
        EXPECT_TRUE(Dialog().close());
    });
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"InitDialog"}));
    EXPECT_FALSE(Dialog().isVisible());
}

TEST_F(QtWizard, TimersCallOnTimerUntilKilled) {
    handler.hook = [&](const std::string& call) {
        if (call == "SetActive 0") {
            // Both timers run at 1 ms. The hook's count includes the current call, so timer 7 is
            // killed on its third firing and the fifth firing of timer 9 posts the close, and the
            // run ends with Cancel.
            window.SetTimer(7, 1);
            window.SetTimer(9, 1);
        }
        if (call == "Timer 7" && handler.Count("Timer 7") == 3)
            window.KillTimer(7);
        if (call == "Timer 9" && handler.Count("Timer 9") == 5)
            window.PostClose();
    };
    Run([] {});
    EXPECT_EQ(handler.Count("Timer 7"), 3u);
    EXPECT_EQ(handler.Count("Timer 9"), 5u);
    EXPECT_EQ(handler.Calls().back(), "Cancel");
}

TEST_F(QtWizard, SendAndPostCloseFromAnotherThread) {
    // A jthread joins itself when destroyed; the explicit join below still makes sure the worker
    // has finished before its results are checked.
    std::jthread worker;
    std::atomic<bool> sentOnWindowThread{false};
    const std::thread::id windowThread = std::this_thread::get_id();
    handler.hook = [&](const std::string& call) {
        if (call != "SetActive 0")
            return;
        worker = std::jthread([&] {
            // Send blocks the worker until the call has run on the window thread, where it
            // switches to page 3; PostClose then queues the close, so the calls end with SetActive
            // 3 and Cancel.
            window.Send([&] {
                sentOnWindowThread = std::this_thread::get_id() == windowThread;
                window.SetActivePage(3);
            });
            window.PostClose();
        });
    };
    Run([] {});
    worker.join();
    EXPECT_TRUE(sentOnWindowThread);
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"InitDialog", "SetActive 0", "SetActive 3", "Cancel"}));

    // Once the window has ended a Send returns without running its call.
    bool ran = false;
    std::thread late([&] { window.Send([&] { ran = true; }); });
    late.join();
    EXPECT_FALSE(ran);
}

TEST_F(QtWizard, DeviceNoticesComeThroughTheWindowLoop) {
    handler.hook = [&](const std::string& call) {
        if (call == "InitDialog") {
            // Forwarded to the notifier, whose first handle is 41.
            EXPECT_EQ(window.RegisterDeviceNotification(DeviceInterfaceClass::Disk), 41u);
        }
        // Matches only the first Device call that names an Interface, so the close is posted once,
        // after both notices.
        if (call.rfind("Device", 0) == 0 && handler.Count(call) == 1 && call.find("Interface") != std::string::npos)
            window.PostClose();
    };
    Run([&] {
        ASSERT_NE(notifier.loop.load(), nullptr);
        std::thread poster([&] {
            DeviceTarget volume;
            // Unit mask 1 << 4 = 16, which the handler records as Volume 16.
            volume.unitMask = 1u << 4; // E:
            notifier.loop.load()->Post(kWmDeviceChange, kDeviceArrival, EncodeDeviceTarget(volume));
            DeviceTarget disk;
            disk.kind = DeviceTargetKind::DeviceInterface;
            disk.interfaceClass = DeviceInterfaceClass::Disk;
            notifier.loop.load()->Post(kWmDeviceChange, kDeviceRemoveComplete, EncodeDeviceTarget(disk));
        });
        poster.join();
    });
    // Unregistering forwards the handle to the notifier; one start and one stop show the notifier
    // was started while the window ran and stopped by the time DoModal returned.
    window.UnregisterDeviceNotification(41);
    EXPECT_EQ(handler.Calls(), (std::vector<std::string>{"InitDialog", "SetActive 0", "Device 32768 Volume 16",
                                                         "Device 32772 Interface 2", "Cancel"}));
    EXPECT_EQ(notifier.registered, (std::vector<DeviceInterfaceClass>{DeviceInterfaceClass::Disk}));
    EXPECT_EQ(notifier.unregistered, (std::vector<uintptr_t>{41}));
    EXPECT_EQ(notifier.starts, 1);
    EXPECT_EQ(notifier.stops, 1);
}

TEST_F(QtWizard, MessageBoxesOfTheFactoryAreSeenAndClosedFromAnotherThread) {
    QtViewFactory factory(0, nullptr);
    // The factory's wizard window shares the factory's message box, so a box shown by one worker
    // thread is seen and closed by another through the wizard.
    std::unique_ptr<IWizardWindow> wizard = factory.CreateWizardWindow(nullptr);
    ASSERT_NE(wizard, nullptr);
    ScriptedWizardHandler controller;
    std::jthread notice;
    std::jthread closer;
    std::atomic<bool> shown{false};
    QString caption;
    std::atomic<bool> seen{false};
    controller.hook = [&](const std::string& call) {
        if (call != "SetActive 0")
            return;
        // A worker shows a notice, another closes it, like the recorder
        // coming back while its disconnect notice is up.
        notice = std::jthread([&] {
            // Show blocks this worker until the box is closed, so shown turns true only after the
            // close.
            factory.MessageBox().Show("kestrel-fwup", "The recorder has been disconnected.", MessageIcon::None);
            shown = true;
        });
        closer = std::jthread([&] {
            while (!seen) std::this_thread::yield();
            EXPECT_TRUE(wizard->HasOpenMessageBox());
            // The close from the closer thread must release the notice thread's Show, which the
            // join then waits for; afterwards no box counts as open.
            wizard->CloseOpenMessageBoxes();
            notice.join();
            EXPECT_FALSE(wizard->HasOpenMessageBox());
            wizard->PostClose();
        });
    };
    // The box runs its own loop: look for it from a timer.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            look.stop();
            seen = true;
        }
    });
    // Polls every 2 ms; the timer keeps firing inside the box's own loop, where the box is the
    // active modal widget.
    look.start(2);
    wizard->DoModal(controller);
    closer.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(caption, QStringLiteral("kestrel-fwup"));
    EXPECT_EQ(controller.Calls().back(), "Cancel");
}

} // namespace
} // namespace kfw

// The wizard closes its boxes as it ends and then waits for its workers, on
// the window's thread, which no longer runs its loop: a worker whose box is
// still on its way must be released by the close, not wait for that thread.
TEST(QtMessageBoxWaiting, CloseReleasesAWorkerWhoseBoxTheWindowThreadNeverShows) {
    kfw::QtMessageBox boxes;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        boxes.Show("kestrel-fwup", "The device has been disconnected.", kfw::MessageIcon::None);
        returned = true;
    });
    // The application's thread does not spin its loop here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!boxes.HasOpen() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // HasOpen turns true from the worker's request alone, though this thread processes no events,
    // so a box counts as open before it is shown.
    ASSERT_TRUE(boxes.HasOpen());
    boxes.CloseOpen();
    while (!returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(returned.load());
    // Only when the close failed to release the worker: let the box open and close it again, so
    // the join below cannot hang.
    if (!returned) {
        QCoreApplication::processEvents(); // let the box open, then end it so the test can finish
        boxes.CloseOpen();
        QCoreApplication::processEvents();
    }
    worker.join();
    QCoreApplication::processEvents(); // the queued box finds the close and never opens
    EXPECT_FALSE(boxes.HasOpen());
}
