#pragma once
#include "platform/IDeviceNotifier.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kfw {

// The buttons of the wizard's window that its pages and its controller drive.
enum class WizardButton {
    Next,   // captioned by the page: "&Start" on the version page
    Cancel, // "Cancel", "&Finish" or "&Next" by page
};

// What the wizard's window shows of one page: the model line (pages that have
// one) and the comment, with '&' marking a mnemonic, and the page's JPEG
// picture painted with its top-left corner at (pictureX, 16) at its natural
// size. The column of the texts starts at pictureX and is 400 pixels wide.
struct WizardPageView {
    bool hasModelLine = false;
    std::string modelLine;
    std::string comment;
    // The stored JPEG, or null when the page has no picture; owned by the page.
    const std::vector<uint8_t>* picture = nullptr;
    int pictureWidth = 0;
    int pictureHeight = 0;
    int pictureX = 0;
};

// The wizard's controller as its window sees it: the window calls these on
// its own thread.
class IWizardHandler {
public:
    virtual ~IWizardHandler() = default;
    // The window has been made. False: the controller is inert; the window
    // then shows no usable page and only closes.
    virtual bool OnInitDialog() = 0;
    // Page `index` has become current (also when the controller made it so).
    virtual void OnSetActive(int index) = 0;
    // The Next button was pressed (or Enter while it has the focus).
    virtual void OnWizardNext() = 0;
    // The window is being cancelled: the Cancel button, a permitted close
    // command or PostClose. The window closes afterwards.
    virtual void OnCancel() = 0;
    // The close command (title-bar button, Alt+F4); true when the window may
    // go on to cancel, false when the command is ignored.
    virtual bool OnSysCommandClose() = 0;
    virtual void OnTimer(uintptr_t id) = 0;
    // A device change (kDeviceArrival or kDeviceRemoveComplete).
    virtual void OnDeviceChange(uintptr_t event, const DeviceTarget& target) = 0;
};

// The wizard's window as its controller sees it. Every call is made on the
// window's thread; a worker thread goes through Send (waits) or PostClose.
class IWizardWindow {
public:
    virtual ~IWizardWindow() = default;

    // Makes the window, calls OnInitDialog, activates the chosen page and runs
    // until the window closes.
    virtual void DoModal(IWizardHandler& handler) = 0;

    // Window caption.
    virtual void SetCaption(const std::string& caption) = 0;
    // Makes a page current; it is then activated. Before the window exists it
    // only chooses the page the window opens on.
    virtual void SetActivePage(int index) = 0;
    virtual int GetActivePage() const = 0;
    // Width of a page in pixels, for the pages' column arithmetic.
    virtual int PageWidth() const = 0;
    // The Back button, hidden and disabled for good.
    virtual void HideBackButton() = 0;
    virtual void ShowButton(WizardButton button, bool shown) = 0;
    virtual void EnableButton(WizardButton button, bool enabled) = 0;
    virtual void SetButtonCaption(WizardButton button, const std::string& caption) = 0;
    // Moves the focus to a button once the current activation is over.
    virtual void SetFocusButton(WizardButton button) = 0;
    // The window's close command (title-bar button, Alt+F4): enabled or greyed.
    virtual void EnableCloseCommand(bool enabled) = 0;
    // Writes a page's texts into its controls.
    virtual void ShowPage(int index, const WizardPageView& view) = 0;

    // Timer `id`: calls the window's OnTimer(id) every `periodMs` until killed;
    // setting it again restarts the period.
    virtual void SetTimer(uintptr_t id, uint32_t periodMs) = 0;
    virtual void KillTimer(uintptr_t id) = 0;
    // Device-interface notices of a class to the window; 0 when refused.
    virtual uintptr_t RegisterDeviceNotification(DeviceInterfaceClass interfaceClass) = 0;
    virtual void UnregisterDeviceNotification(uintptr_t handle) = 0;

    // Any thread: the window closes (as by its close command, but always).
    virtual void PostClose() = 0;
    // Any thread: runs `call` on the window's thread and returns when it has
    // run (at once when called on the window's thread).
    virtual void Send(const std::function<void()>& call) = 0;

    // Any thread: whether one of the program's own message boxes is open,
    // and asking the open ones to close.
    virtual bool HasOpenMessageBox() = 0;
    virtual void CloseOpenMessageBoxes() = 0;
};

} // namespace kfw
