#pragma once
#include "platform/IMessageLoop.h"
#include "platform/fake/FakeMessageLoop.h"
#include "platform/IProgressView.h"
#include "platform/IViewFactory.h"
#include "platform/IWizardWindow.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kfw {

class IMessageBox;

// What one progress window showed. It outlives the window, so a test can
// look at a dialog that its caller has already destroyed.
struct ProgressViewRecord {
    bool created = false;
    bool shown = false;
    bool destroyed = false;
    bool topmost = false;
    bool centred = false;
    bool marquee = false;
    std::string caption;
    std::string status;
    std::string percent;
    int bar = 0;
    // Every status text set, in order, repeats of the same text left out.
    std::vector<std::string> statuses;
    std::vector<int> positions;
    // Boxes the window raised, as "caption|text".
    std::vector<std::string> errors;
};

// The widgets of a progress window as plain state. Every call comes from the
// window's thread, as with a real toolkit.
class FakeProgressView : public IProgressView {
public:
    // `onError` runs while a box is "open", on the window's thread.
    FakeProgressView(std::shared_ptr<ProgressViewRecord> record, bool createFails,
                     std::function<void(const std::string& text)> onError);

    bool Create() override;
    void SetCaption(const std::string& caption) override;
    void MakeTopmost(bool centreAndShow) override;
    void Show() override;
    void SetStatusText(const std::string& text) override;
    void SetPercentText(const std::string& text) override;
    void SetBarPosition(int percent) override;
    void SetMarquee(bool on) override;
    void ShowError(const std::string& caption, const std::string& text) override;
    void Destroy() override;

private:
    std::shared_ptr<ProgressViewRecord> m_record;
    bool m_bCreateFails;
    std::function<void(const std::string&)> m_onError;
};

// Views for logic tests: progress windows that record what they showed,
// queues that run on the caller's thread, and the caller's message box.
class FakeViewFactory : public IViewFactory {
public:
    explicit FakeViewFactory(IMessageBox& messages);

    std::unique_ptr<IProgressView> CreateProgressView() override;
    std::unique_ptr<IMessageLoop> CreateMessageLoop() override;
    IMessageBox& MessageBox() override { return m_messages; }
    // The window the test's maker gives (null without a maker).
    std::unique_ptr<IWizardWindow> CreateWizardWindow(IDeviceNotifier* notifier) override;
    void SetWizardWindowMaker(std::function<std::unique_ptr<IWizardWindow>(IDeviceNotifier*)> maker);

    // Windows made from now on cannot be created.
    void FailCreate(bool fail);
    // From now on no window or loop is made at all (null is returned).
    void MakeNothing(bool nothing);
    // Loops made from now on keep their timers on `clock` (each its own
    // clock when null), so a test's virtual time drives them.
    void SetLoopClock(FakeClock* clock);
    // Runs while an error box of a window is open (the user reading it).
    void SetErrorHook(std::function<void(const std::string& text)> hook);

    // A copy of what every window made so far showed, in creation order.
    std::vector<ProgressViewRecord> Views() const;
    size_t LoopCount() const;

private:
    IMessageBox& m_messages;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ProgressViewRecord>> m_records;
    size_t m_loops = 0;
    FakeClock* m_loopClock = nullptr;
    bool m_bCreateFails = false;
    bool m_bMakeNothing = false;
    std::function<void(const std::string&)> m_errorHook;
    std::function<std::unique_ptr<IWizardWindow>(IDeviceNotifier*)> m_wizardMaker;
};

} // namespace kfw
