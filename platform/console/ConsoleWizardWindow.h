#pragma once
#include "platform/IMessageLoop.h"
#include "platform/IWizardWindow.h"

#include <array>
#include <memory>
#include <string>

namespace kfw {

class ConsoleRawMode;
class ConsoleWizardMessageBox;

// The wizard's window for a machine without a display: the current page as
// text (model line, comment, the buttons it offers as keys such as
// "[S]tart   [C]ancel"), redrawn when it changes.
//
// On a terminal it reads single keys: a button's mnemonic letter, Enter for
// the focused button, Esc or C for Cancel, Ctrl+C as the close command. From
// a pipe or a file it reads lines that start with the same letters (an empty
// line is Enter), and the end of the input presses Cancel as soon as Cancel
// can be pressed, so that a script never waits for keys that cannot come.
//
// Keys, timers, device notices, Send and PostClose all go through the
// window's message loop, on the thread that runs DoModal.
class ConsoleWizardWindow : public IWizardWindow {
public:
    struct Options {
        int inputFd = 0;
        int outputFd = 2;
        // Single keys and boxes that wait for Enter; by default when inputFd
        // is a terminal.
        int terminal = -1; // -1: ask the descriptor, 0: no, 1: yes
    };

    ConsoleWizardWindow(std::unique_ptr<IMessageLoop> loop, IDeviceNotifier* notifier,
                        ConsoleWizardMessageBox& messages, Options options);
    ~ConsoleWizardWindow() override;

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

    bool IsTerminal() const { return m_terminal; }

    // The text of the current page as it is drawn.
    std::string Render() const;

private:
    static constexpr int kPageCount = 4;
    static constexpr uint32_t kMsgClose = 0x8001;
    static constexpr uint32_t kMsgRedraw = 0x8002;
    static constexpr uint32_t kMsgBoxClosed = 0x8003;

    struct Button {
        bool shown = true;
        bool enabled = true;
        std::string caption;
    };

    Button& ButtonOf(WizardButton button);
    bool Available(const Button& button) const;
    // The keys of the buttons: the caption with its mnemonic letter in brackets.
    std::string KeyLabel(WizardButton which) const;

    void Dispatch(const WindowMessage& message);
    void Activate(int index);
    void Invalidate();
    void Draw(bool force);
    void Write(const std::string& text);
    void OnInput();
    void OnKey(char key);
    void OnLine(const std::string& line);
    void PressNext();
    void PressCancel();
    void CloseCommand();
    void CancelAndEnd();
    void End();
    void CancelAtEndOfInput();

    std::unique_ptr<IMessageLoop> m_loop;
    IDeviceNotifier* m_notifier = nullptr;
    ConsoleWizardMessageBox& m_messages;
    Options m_options;
    bool m_terminal = false;
    std::function<void(const WindowMessage&)> m_dispatch;

    IWizardHandler* m_handler = nullptr;
    std::unique_ptr<ConsoleRawMode> m_raw;
    uintptr_t m_inputWatch = 0;
    std::string m_pendingInput; // a line not yet complete, or an escape sequence's start
    bool m_inputEnded = false;
    bool m_live = false;
    bool m_inert = false;
    bool m_ending = false;
    bool m_redrawPosted = false;
    std::string m_printed;

    std::string m_caption;
    int m_activePage = 0;
    std::array<WizardPageView, kPageCount> m_pages;
    Button m_next{true, true, "&Next"};
    Button m_cancel{true, true, "Cancel"};
    WizardButton m_focus = WizardButton::Next;
    bool m_closeEnabled = true;
};

} // namespace kfw
