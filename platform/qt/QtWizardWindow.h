#pragma once
#include "platform/IWizardWindow.h"
#include "platform/qt/QtMessageLoop.h"

#include <memory>

class QPushButton;

namespace kfw {

class QtMessageBox;
class QtWizardDialog;

// The wizard's window on Qt widgets. Made and driven on the application's
// thread; timers, device notices, PostClose and Send from other threads
// travel through the window's message loop, which also runs the window.
class QtWizardWindow : public IWizardWindow {
public:
    // `notifier` may be null (no device notices); `messages` is the message
    // box of the program, whose boxes the window can see and close.
    QtWizardWindow(IDeviceNotifier* notifier, QtMessageBox& messages);
    ~QtWizardWindow() override;

    void DoModal(IWizardHandler& handler) override;
    void SetCaption(const std::string& caption) override;
    void SetActivePage(int index) override;
    int GetActivePage() const override;
    int PageWidth() const override;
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

    // The widgets, for tests and screenshots.
    QtWizardDialog* dialog() const { return m_dialog.get(); }
    // Whether DoModal's initialisation failed and the window shows no page.
    bool IsInert() const { return m_inert; }

private:
    // The window's own message besides timers and device changes.
    static constexpr uint32_t kMsgClose = 0x8001;

    QPushButton* ButtonOf(WizardButton button) const;
    void Dispatch(const WindowMessage& message);
    void Activate(int index);
    // The Cancel button, Esc, PostClose and a permitted close command.
    void CancelAndEnd();
    bool CloseCommand();
    void End();

    IDeviceNotifier* m_notifier = nullptr;
    QtMessageBox& m_messages;
    std::unique_ptr<QtWizardDialog> m_dialog;
    QtMessageLoop m_loop;
    IWizardHandler* m_handler = nullptr;
    int m_activePage = 0;
    // Pages are activated (OnSetActive) once the window runs.
    bool m_live = false;
    bool m_inert = false;
    bool m_ending = false;
    bool m_closeEnabled = true;
};

} // namespace kfw
