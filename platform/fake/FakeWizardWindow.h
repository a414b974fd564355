#pragma once
#include "platform/IWizardWindow.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kfw {

class FakeClock;

// The wizard's window for logic tests. It remembers what it was told (page,
// buttons, texts, timers, notices) and calls its handler the way a real
// window would: DoModal initialises it and activates the chosen page, then
// returns at once; the test then plays the user and the system through the
// handler. Timers run on the virtual clock (Advance). Send runs the call on
// the calling thread, under a lock, as if the window's thread ran it.
class FakeWizardWindow : public IWizardWindow {
public:
    struct ButtonState {
        bool shown = true;
        bool enabled = true;
        std::string caption;
    };

    explicit FakeWizardWindow(FakeClock& clock, int pageWidth = 500);
    ~FakeWizardWindow() override;

    // Runs as the window goes (its owner destroys it), for what the window
    // saw last.
    std::function<void(const FakeWizardWindow&)> onDestroy;

    void DoModal(IWizardHandler& handler) override;
    void SetCaption(const std::string& caption) override;
    void SetActivePage(int index) override;
    int GetActivePage() const override;
    int PageWidth() const override { return m_pageWidth; }
    // The page's width changes (another screen, another font size).
    void SetPageWidth(int width) { m_pageWidth = width; }
    void HideBackButton() override;
    void ShowButton(WizardButton button, bool shown) override;
    void EnableButton(WizardButton button, bool enabled) override;
    void SetButtonCaption(WizardButton button, const std::string& caption) override;
    void SetFocusButton(WizardButton button) override;
    void EnableCloseCommand(bool enabled) override;
    void ShowPage(int index, const WizardPageView& view) override;
    void SetTimer(uintptr_t id, uint32_t periodMs) override;
    void KillTimer(uintptr_t id) override;
    uintptr_t RegisterDeviceNotification(DeviceInterfaceClass interfaceClass) override;
    void UnregisterDeviceNotification(uintptr_t handle) override;
    void PostClose() override;
    void Send(const std::function<void()>& call) override;
    bool HasOpenMessageBox() override;
    void CloseOpenMessageBoxes() override;

    // The user and the system.
    // Moves the virtual clock on, firing due timers in time order.
    void Advance(uint64_t milliseconds);
    // The close command as the user gives it: ignored or cancelling.
    bool UserCloses();
    void PressNext();
    void PressCancel();
    void SetOpenMessageBox(bool open);

    // What the window was told.
    bool created = false;
    bool inert = false;
    bool backHidden = false;
    bool closeCommandEnabled = true;
    bool closed = false;
    int closePosts = 0;
    int messageBoxCloses = 0;
    int sends = 0;
    std::string caption;
    WizardButton focus = WizardButton::Cancel;
    std::map<WizardButton, ButtonState> buttons;
    std::map<int, WizardPageView> pages;
    // Copies of the shown pictures' presence and the pages shown, in order.
    std::vector<int> activations;
    std::vector<DeviceInterfaceClass> registered;
    std::vector<uintptr_t> unregistered;
    // Pairs of (enabled Next, enabled Cancel, close command) seen at each
    // Send, for the launcher's order of button changes.
    std::vector<std::string> log;

    // Timers in force: id -> (period, due time).
    struct Timer {
        uint32_t periodMs = 0;
        uint64_t dueMs = 0;
    };
    std::map<uintptr_t, Timer> timers;
    // Every OnTimer delivered: (time, id).
    std::vector<std::pair<uint64_t, uintptr_t>> fired;

private:
    FakeClock& m_clock;
    int m_pageWidth;
    IWizardHandler* m_handler = nullptr;
    int m_active = 0;
    uintptr_t m_nextHandle = 1;
    bool m_messageBoxOpen = false;
    std::recursive_mutex m_windowThread;
};

} // namespace kfw
