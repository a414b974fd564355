/*
 * Runs the wizard window for an IWizardHandler. DoModal starts the device notifier, asks
 * OnInitDialog, then shows the dialog and runs the message loop until End quits it. m_live marks a
 * successful init, m_inert a failed one where only the close command works, and m_ending a window
 * that End has finished, after which later requests are ignored. Next, Cancel, Esc, the close
 * command and the loop's timer, device and posted-close messages funnel into the handler,
 * CancelAndEnd or End. Pages, timers, device registrations and sends go to the dialog, the loop
 * and the notifier.
 */
#include "platform/qt/QtWizardWindow.h"

#include "platform/MnemonicText.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtWizardDialog.h"
#include "platform/qt/QtWizardPage.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace kfw {

namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// The dialog's callbacks capture this, so they must not outlive the window.
QtWizardWindow::QtWizardWindow(IDeviceNotifier* notifier, QtMessageBox& messages)
    : m_notifier(notifier), m_messages(messages), m_dialog(std::make_unique<QtWizardDialog>()) {
    m_dialog->onCloseCommand = [this] { return CloseCommand(); };
    m_dialog->onEscape = [this] {
        // Esc is the Cancel button's key: only while that button can be pressed.
        QPushButton* cancel = m_dialog->cancelButton();
        // Esc counts only on a live, non-inert window whose Cancel button is shown and enabled.
        if (!m_inert && m_live && cancel->isVisible() && cancel->isEnabled())
            CancelAndEnd();
    };
    QObject::connect(m_dialog->nextButton(), &QPushButton::clicked, [this] {
        if (m_handler != nullptr && m_live && !m_inert)
            m_handler->OnWizardNext();
    });
    QObject::connect(m_dialog->cancelButton(), &QPushButton::clicked, [this] {
        if (m_live && !m_inert)
            CancelAndEnd();
    });
}

// Resetting in the body destroys the dialog, and its callbacks into this window, before any
// member.
QtWizardWindow::~QtWizardWindow() { m_dialog.reset(); }

void QtWizardWindow::DoModal(IWizardHandler& handler) {
    // Flags are reset so each DoModal starts fresh.
    m_handler = &handler;
    m_live = false;
    m_inert = false;
    m_ending = false;
    // Notices can be registered from OnInitDialog on.
    const bool notices = m_notifier != nullptr && m_notifier->Start(m_loop);

    if (handler.OnInitDialog()) {
        m_live = true;
        // Shows m_activePage, which SetActivePage may have stored during init.
        Activate(m_activePage);
    } else {
        // Nothing usable: an empty page, no buttons, only the close command.
        m_inert = true;
        m_dialog->showNoPage();
        m_dialog->nextButton()->hide();
        m_dialog->cancelButton()->hide();
        // An inert window always offers the close button, whatever EnableCloseCommand said.
        m_dialog->setCloseButtonShown(true);
    }

    // If init already ended the window, the loop is never entered.
    if (!m_ending) {
        m_dialog->show();
        m_dialog->raise();
        m_dialog->activateWindow();
        // Run returns once End calls Quit.
        m_loop.Run([this](const WindowMessage& message) { Dispatch(message); });
    }

    // Hiding, stopping notices and clearing the handler happen on every path out.
    m_dialog->hide();
    if (notices)
        m_notifier->Stop();
    m_live = false;
    m_handler = nullptr;
}

void QtWizardWindow::Dispatch(const WindowMessage& message) {
    switch (message.message) {
    case kWmTimer:
        // Timers reach the handler even on an inert window, but not once it is ending.
        if (m_handler != nullptr && !m_ending)
            m_handler->OnTimer(message.wParam);
        break;
    case kWmDeviceChange:
        if (m_handler != nullptr && m_live && !m_inert && !m_ending)
            m_handler->OnDeviceChange(message.wParam, DecodeDeviceTarget(message.lParam));
        break;
    case kMsgClose:
        // A posted close ends the window as Cancel does.
        if (!m_ending)
            CancelAndEnd();
        break;
    default: break;
    }
}

void QtWizardWindow::Activate(int index) {
    m_activePage = index;
    m_dialog->stack()->setCurrentIndex(index);
    if (m_handler != nullptr)
        m_handler->OnSetActive(index);
}

void QtWizardWindow::CancelAndEnd() {
    // Guards against a second cancel, e.g. Esc followed by a posted close.
    if (m_ending)
        return;
    // An inert window ends without asking the handler.
    if (m_handler != nullptr && !m_inert)
        m_handler->OnCancel();
    End();
}

bool QtWizardWindow::CloseCommand() {
    // A window already ending may always close.
    if (m_ending)
        return true;
    if (m_inert) {
        End();
        return true;
    }
    // Refused while the close command is disabled, with no handler, or before init succeeded.
    if (!m_closeEnabled || m_handler == nullptr || !m_live)
        return false;
    // The handler can veto the close; on consent it also gets OnCancel.
    if (!m_handler->OnSysCommandClose())
        return false;
    CancelAndEnd();
    return true;
}

void QtWizardWindow::End() {
    // Set before Quit, so messages still arriving are ignored.
    m_ending = true;
    m_dialog->hide();
    m_loop.Quit(0);
}

void QtWizardWindow::SetCaption(const std::string& caption) { m_dialog->setWindowTitle(FromUtf8(caption)); }

void QtWizardWindow::SetActivePage(int index) {
    if (index < 0 || index >= QtWizardDialog::kPageCount)
        return;
    // Before init succeeds, or when inert, the index is only stored; DoModal shows it later.
    if (!m_live || m_inert) {
        m_activePage = index;
        return;
    }
    Activate(index);
}

int QtWizardWindow::GetActivePage() const { return m_activePage; }

// Page 0's fixed width, 500.
int QtWizardWindow::PageWidth() const { return m_dialog->page(0)->width(); }

void QtWizardWindow::HideBackButton() {
    m_dialog->backButton()->setEnabled(false);
    m_dialog->backButton()->hide();
}

QPushButton* QtWizardWindow::ButtonOf(WizardButton button) const {
    // Every button other than Next maps to Cancel.
    return button == WizardButton::Next ? m_dialog->nextButton() : m_dialog->cancelButton();
}

void QtWizardWindow::ShowButton(WizardButton button, bool shown) {
    // An inert window keeps its buttons hidden.
    if (!m_inert)
        ButtonOf(button)->setVisible(shown);
}

void QtWizardWindow::EnableButton(WizardButton button, bool enabled) { ButtonOf(button)->setEnabled(enabled); }

void QtWizardWindow::SetButtonCaption(WizardButton button, const std::string& caption) {
    QPushButton* target = ButtonOf(button);
    target->setText(FromUtf8(caption)); // '&' gives the button its Alt shortcut
    target->setAccessibleName(FromUtf8(StripMnemonic(caption)));
}

void QtWizardWindow::SetFocusButton(WizardButton button) {
    // After the activation that asks for it, like a posted focus change.
    QPushButton* target = ButtonOf(button);
    // The button as context drops the call if it is deleted first; focus is set only if it is
    // still visible and enabled.
    QTimer::singleShot(0, target, [target] {
        if (target->isVisible() && target->isEnabled())
            target->setFocus(Qt::OtherFocusReason);
    });
}

void QtWizardWindow::EnableCloseCommand(bool enabled) {
    m_closeEnabled = enabled;
    // The flag is stored even when inert, but an inert window's close button stays shown.
    if (!m_inert)
        m_dialog->setCloseButtonShown(enabled);
}

void QtWizardWindow::ShowPage(int index, const WizardPageView& view) {
    // An out-of-range index gives no page and is ignored.
    if (QtWizardPage* target = m_dialog->page(index))
        target->setView(view);
}

void QtWizardWindow::SetTimer(uintptr_t id, uint32_t periodMs) { m_loop.SetTimer(id, periodMs); }

void QtWizardWindow::KillTimer(uintptr_t id) { m_loop.KillTimer(id); }

uintptr_t QtWizardWindow::RegisterDeviceNotification(DeviceInterfaceClass interfaceClass) {
    // 0 means no registration; UnregisterDeviceNotification ignores it.
    return m_notifier != nullptr ? m_notifier->RegisterInterface(interfaceClass) : 0;
}

void QtWizardWindow::UnregisterDeviceNotification(uintptr_t handle) {
    if (m_notifier != nullptr && handle != 0)
        m_notifier->UnregisterInterface(handle);
}

// Handled in Dispatch as kMsgClose.
void QtWizardWindow::PostClose() { m_loop.Post(kMsgClose, 0, 0); }

void QtWizardWindow::Send(const std::function<void()>& call) {
    // A call still waiting when the window ends is dropped, and the caller
    // goes on.
    m_loop.Send(call);
}

bool QtWizardWindow::HasOpenMessageBox() { return m_messages.HasOpen(); }

void QtWizardWindow::CloseOpenMessageBoxes() { m_messages.CloseOpen(); }

} // namespace kfw
