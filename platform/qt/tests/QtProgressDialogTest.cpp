/*
 * Tests the Qt progress window, the message box and loading of the Qt views plug-in, driving the
 * update dialog logic over UpdateWorld's platform, resources and devices. Each fixture test builds
 * a CUpdateProgress over a QtProgressView and a QtMessageLoop, takes it through creation, phases
 * or a modal run, then inspects the QtProgressDialog widgets the view made. Modal message boxes
 * block in their own event loop, so OnMessageBox polls from a timer for the active modal box and
 * acts on it from inside that loop. main selects the offscreen platform when none is set, so the
 * tests run without a display.
 */
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtMessageLoop.h"
#include "platform/qt/QtProgressDialog.h"
#include "platform/qt/QtProgressView.h"
#include "platform/ILibraryLoader.h"
#include "update/CUpdateProgress.h"
#include "update/WindowedViews.h"
#include "update/tests/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>

#include <atomic>
#include <functional>

namespace {

using update_test::UpdateWorld;

// Counts what the worker posts before handing it to the Qt loop.
class CountingLoop : public kfw::IMessageLoop {
public:
    // Every call forwards to the inner loop; only Post and Quit are observed. posts is atomic
    // because the worker posts from its own thread.
    explicit CountingLoop(kfw::IMessageLoop& inner) : m_inner(inner) {}
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        m_inner.Post(message, wParam, lParam);
        // Counted after forwarding, so whoever sees the count reach a value already has those
        // messages queued in the inner loop.
        ++posts;
    }
    int Run(const std::function<void(const kfw::WindowMessage&)>& dispatch) override { return m_inner.Run(dispatch); }
    void Quit(int result) override {
        quitCalled = true;
        m_inner.Quit(result);
    }
    void SetTimer(uintptr_t id, uint32_t periodMs) override { m_inner.SetTimer(id, periodMs); }
    void KillTimer(uintptr_t id) override { m_inner.KillTimer(id); }
    uintptr_t WatchFd(int fd, short events, std::function<void(short)> callback) override {
        return m_inner.WatchFd(fd, events, std::move(callback));
    }
    void Unwatch(uintptr_t handle) override { m_inner.Unwatch(handle); }
    void Send(const std::function<void()>& call) override { m_inner.Send(call); }
    int Pump(const std::function<void(const kfw::WindowMessage&)>& dispatch, uint32_t maxWaitMs) override {
        return m_inner.Pump(dispatch, maxWaitMs);
    }
    std::atomic<int> posts{0};
    bool quitCalled = false;

private:
    kfw::IMessageLoop& m_inner;
};

// Runs `action` on the first modal message box that opens.
void OnMessageBox(std::function<void(QMessageBox*)> action) {
    // A 10 ms poll, because the box opens inside a call that blocks in the box's own event loop,
    // where the timer keeps firing. The timer stops and schedules its own deletion before the
    // action runs, so a later box is left alone and the heap timer is freed once an event loop
    // runs again.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(box);
        }
    });
    timer->start();
}

// Writes a screenshot into the KFW_IMAGE_DIR folder, creating it first; a failed save fails the
// test and names the path.
void SaveImage(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(KFW_IMAGE_DIR));
    const QString path = QStringLiteral(KFW_IMAGE_DIR) + QLatin1Char('/') + name;
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

class QtProgress : public ::testing::Test {
protected:
    // Replaces any earlier dialog and gives it the window, phase and error texts; with standalone
    // true the window is centred on the desktop, as the layout test checks.
    CUpdateProgress& Dialog(bool standalone) {
        dialog = std::make_unique<CUpdateProgress>(world.platform, view, loop, standalone);
        dialog->SetTexts("Kestrel Firmware Update", "Copying the update files to the recorder...",
                         "Updating the recorder.\nDo not disconnect it.", "The update is complete.");
        dialog->SetErrorTexts("No disk space.", "Cannot start to update.", "Update failed.",
                              "The device has been disconnected.");
        return *dialog;
    }

    // Members are built in declaration order, so view and loop exist before any dialog; dialog,
    // declared last, is destroyed first while they still exist.
    UpdateWorld world;
    kfw::QtProgressView view;
    kfw::QtMessageLoop loop;
    std::unique_ptr<CUpdateProgress> dialog;
};

TEST_F(QtProgress, WindowHasTheTemplateLayoutAndNoCloseButton) {
    CUpdateProgress& d = Dialog(true);
    ASSERT_TRUE(d.CreateModeless("Kestrel Firmware Update"));
    kfw::QtProgressDialog* w = view.dialog();
    ASSERT_NE(w, nullptr);
    // CreateModeless returns with no loop running; processing events lets the show and layout
    // apply before any geometry is read.
    QCoreApplication::processEvents();

    EXPECT_EQ(w->windowTitle(), QStringLiteral("Kestrel Firmware Update"));
    const Qt::WindowFlags flags = w->windowFlags();
    // Stays on top and has a title, but has neither a close button nor a system menu, so the frame
    // offers no way to close it.
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));

    // 201 x 70 dialog units at 1.5 to 2 pixels per unit.
    EXPECT_GE(w->width(), 301);
    // The bounds follow from the units: 201 × 1.5 ≈ 301 and 201 × 2 = 402 wide, 70 × 1.5 = 105 and
    // 70 × 2 = 140 high.
    EXPECT_LE(w->width(), 402);
    EXPECT_GE(w->height(), 105);
    EXPECT_LE(w->height(), 140);
    EXPECT_LT(w->bar()->geometry().top(), w->height());
    // The percent label ends above the bar, with two pixels of slack.
    EXPECT_LT(w->percentLabel()->geometry().bottom(), w->bar()->geometry().top() + 2);
    EXPECT_TRUE(w->statusLabel()->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_FALSE(w->bar()->isTextVisible());
    EXPECT_FALSE(QFontInfo(w->font()).family().isEmpty());

    // Standalone: centred on the desktop.
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    EXPECT_NEAR(w->frameGeometry().center().x(), desktop.center().x(), 2);
    EXPECT_NEAR(w->frameGeometry().center().y(), desktop.center().y(), 2);
}

TEST_F(QtProgress, EnterEscAndCloseDoNothing) {
    CUpdateProgress& d = Dialog(false);
    ASSERT_TRUE(d.CreateModeless("Update"));
    kfw::QtProgressDialog* w = view.dialog();
    ASSERT_TRUE(w->isVisible());

    // None of Esc, Return or Enter closes the window or sets a result, and close() is refused,
    // leaving the window visible.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(w, key);
        EXPECT_TRUE(w->isVisible()) << key;
        EXPECT_EQ(w->result(), 0) << key;
    }
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
}

TEST_F(QtProgress, PhasesShowPercentThenBusyBarThenFullBar) {
    CUpdateProgress& d = Dialog(true);
    ASSERT_TRUE(d.CreateModeless("Kestrel Firmware Update"));
    kfw::QtProgressDialog* w = view.dialog();

    // Copying shows a percentage; updating turns the bar busy (maximum 0) and clears the label
    // while keeping 64 as the last position; done fills the bar to 100 of 100 with the completion
    // text.
    d.OnUpdatePhase(UPDPHASE_COPYING, 0);
    d.OnUpdateProgress(64, 0);
    EXPECT_EQ(w->statusLabel()->text(), QStringLiteral("Copying the update files to the recorder..."));
    EXPECT_EQ(w->percentLabel()->text(), QStringLiteral("64%"));
    EXPECT_EQ(w->bar()->value(), 64);
    SaveImage(w, QStringLiteral("progress-copying.png"));

    d.OnUpdatePhase(UPDPHASE_UPDATING, 0);
    EXPECT_EQ(w->bar()->maximum(), 0); // busy
    EXPECT_TRUE(w->percentLabel()->text().isEmpty());
    EXPECT_EQ(w->lastPosition(), 64);
    SaveImage(w, QStringLiteral("progress-updating.png"));

    d.OnUpdatePhase(UPDPHASE_DONE, 0);
    EXPECT_EQ(w->bar()->maximum(), 100);
    EXPECT_EQ(w->bar()->value(), 100);
    EXPECT_TRUE(w->percentLabel()->text().isEmpty());
    EXPECT_EQ(w->statusLabel()->text(), QStringLiteral("The update is complete."));
    SaveImage(w, QStringLiteral("progress-done.png"));

    // Leaving busy mode puts the last value back.
    d.OnUpdateMarquee(1, 0);
    // Traced: marquee on, a progress of 42 reported while busy, marquee off, and the bar shows 42,
    // so a value reported during busy mode is what comes back.
    d.OnUpdateProgress(42, 0);
    d.OnUpdateMarquee(0, 0);
    EXPECT_EQ(w->bar()->value(), 42);
}

TEST_F(QtProgress, ModalSilentUpdateRunsTheWorkerThroughTheQtLoop) {
    // An empty contents list is added so that BuildPaths succeeds; with m_bRunWorker set, DoModal
    // starts the update worker, whose messages run through the Qt loop until it ends the dialog.
    world.resources.Add(kResourceTypeBin, IDR_BIN_CONTENTS_LIST, std::vector<uint8_t>{});
    CResourceData resources(world.platform);
    ASSERT_TRUE(resources.BuildPaths());
    CUpdateProgress& d = Dialog(true);
    d.SetSingleTarget("E:", &resources, "E:\\System\\Update\\");
    d.m_bRunWorker = 1;

    // DoModal and GetResult both give 1, and the recorder at E: ran exactly one update.
    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_EQ(d.GetResult(), 1);
    EXPECT_EQ(view.dialog(), nullptr); // destroyed at the end
    EXPECT_EQ(world.devices.Recorder('E')->ExecutedUpdates(), 1);
}

TEST_F(QtProgress, ErrorBoxKeepsTheDialogUntilConfirmed) {
    world.resources.AddString(IDS_APPLICATION_ERROR, "Apprication Error(0x%08x)");
    CResourceData resources(world.platform); // no work folder: extraction fails
    // Wrapping the fixture's loop lets the test see how many messages the worker posted and
    // whether Quit was called.
    CountingLoop counting(loop);
    dialog = std::make_unique<CUpdateProgress>(world.platform, view, counting, false);
    dialog->SetTargets("E:", "", &resources, "E:\\System\\Update\\", "");
    dialog->m_bRunWorker = 1;

    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool visibleAfterWorkerEnded = false;
    bool quitWhileOpen = true;
    OnMessageBox([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        // Phase 1, the error, the end request: the worker is done.
        QTRY_VERIFY_WITH_TIMEOUT(counting.posts.load() >= 3, 10000);
        // Delivering the events posted to the loop inside the box's own event loop lets the
        // worker's messages, including its end request, be handled while the box is open; the
        // window must still be visible and Quit not yet called.
        QCoreApplication::sendPostedEvents(&loop);
        visibleAfterWorkerEnded = view.dialog() != nullptr && view.dialog()->isVisible();
        quitWhileOpen = counting.quitCalled;
        box->button(QMessageBox::Ok)->click();
    });

    // DoModal returns 1 while GetResult reports 0 for the failed update, and Quit is called only
    // after the box is confirmed.
    EXPECT_EQ(dialog->DoModal(), 1);
    EXPECT_EQ(dialog->GetResult(), 0);
    EXPECT_EQ(text, QStringLiteral("Apprication Error(0x00040002)"));
    EXPECT_EQ(title, QStringLiteral("kestrel-fwup"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(visibleAfterWorkerEnded);
    EXPECT_FALSE(quitWhileOpen);
    EXPECT_TRUE(counting.quitCalled);
}

TEST(QtMessageBoxTest, ShowsTextCaptionAndErrorIcon) {
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Show blocks in the box's own loop, so the action is armed before the call and clicks OK from
    // inside it.
    OnMessageBox([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    kfw::QtMessageBox messages;
    messages.Show("kestrel-fwup", "This system is not supported.", kfw::MessageIcon::Error);
    EXPECT_EQ(text, QStringLiteral("This system is not supported."));
    EXPECT_EQ(title, QStringLiteral("kestrel-fwup"));
    EXPECT_EQ(icon, QMessageBox::Critical);
}

// Loads libraries by their plain file path.
class DlLoader : public kfw::ILibraryLoader {
    // Owns one dlopen handle and closes it when destroyed, so a library stays loaded exactly as
    // long as its ILibrary lives; Resolve returns null for a missing symbol.
    class Library : public kfw::ILibrary {
    public:
        explicit Library(void* handle) : m_handle(handle) {}
        ~Library() override { ::dlclose(m_handle); }
        void* Resolve(const char* name) override { return ::dlsym(m_handle, name); }

    private:
        void* m_handle;
    };

public:
    std::unique_ptr<kfw::ILibrary> Load(const std::string& path) override {
        // RTLD_NOW resolves all symbols at load, so a plug-in with unmet dependencies fails here
        // instead of on first use; RTLD_LOCAL keeps its symbols out of later lookups. A failed
        // dlopen gives null, and dlerror then holds the reason the test prints.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        return handle ? std::make_unique<Library>(handle) : nullptr;
    }
};

TEST(QtViewsLibrary, LoadsAndMakesWorkingViews) {
    DlLoader loader;
    // A writable, nullptr-terminated argument list shaped like a program's own, since Load takes
    // argc and char* argv.
    char name[] = "qt_tests";
    char* argv[] = {name, nullptr};
    std::unique_ptr<WindowedViews> views = WindowedViews::Load(loader, KFW_QT_PLUGIN, 1, argv);
    ASSERT_NE(views, nullptr) << ::dlerror();
    // A progress view from the loaded plug-in is taken through Create, a status text and Destroy,
    // and the same views also make a message loop.
    std::unique_ptr<kfw::IProgressView> view = views->Views().CreateProgressView();
    ASSERT_TRUE(view->Create());
    view->SetStatusText("loaded");
    view->Destroy();
    EXPECT_NE(views->Views().CreateMessageLoop(), nullptr);

    EXPECT_EQ(WindowedViews::Load(loader, "/nonexistent/libkfw-qt-views.so", 1, argv), nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // Listing the tests at build time happens without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication must exist before any widget; built before InitGoogleTest, it takes out the
    // arguments it recognises and gtest reads the rest.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
