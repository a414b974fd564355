/*
 * Plays a wizard window for tests. DoModal binds the handler and returns at once; afterwards the
 * test drives the handler through Advance, UserCloses, PressNext and PressCancel, while the code
 * under test calls the setters that record pages, buttons, timers and notifications in public
 * fields. A recursive mutex stands in for the window's thread, so handler callbacks made under it
 * can re-enter the window. Timers are due times on the FakeClock and fire only when Advance moves
 * that clock.
 */
#include "platform/fake/FakeWizardWindow.h"

#include "platform/fake/FakeClock.h"

namespace kfw {

FakeWizardWindow::FakeWizardWindow(FakeClock& clock, int pageWidth) : m_clock(clock), m_pageWidth(pageWidth) {
    // Next and Cancel get entries up front, so both appear in buttons as shown and enabled even if
    // the code under test never touches them.
    buttons[WizardButton::Next] = {};
    buttons[WizardButton::Cancel] = {};
}

FakeWizardWindow::~FakeWizardWindow() {
    // The hook runs before any member is destroyed, so it sees the final state.
    if (onDestroy)
        onDestroy(*this);
}

void FakeWizardWindow::DoModal(IWizardHandler& handler) {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    m_handler = &handler;
    created = true;
    // A handler that declines initialisation leaves the window inert: no page is activated, and
    // later SetActivePage calls only store and log the index.
    if (!handler.OnInitDialog()) {
        inert = true;
        return;
    }
    activations.push_back(m_active);
    handler.OnSetActive(m_active);
}

void FakeWizardWindow::SetCaption(const std::string& text) { caption = text; }

void FakeWizardWindow::SetActivePage(int index) {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    m_active = index;
    log.push_back("page " + std::to_string(index));
    // Before DoModal, the index is stored and logged but the handler is not told; DoModal then
    // activates that page.
    if (created && !inert && m_handler) {
        activations.push_back(index);
        m_handler->OnSetActive(index);
    }
}

int FakeWizardWindow::GetActivePage() const { return m_active; }

void FakeWizardWindow::HideBackButton() { backHidden = true; }

void FakeWizardWindow::ShowButton(WizardButton button, bool shown) { buttons[button].shown = shown; }

void FakeWizardWindow::EnableButton(WizardButton button, bool enabled) {
    buttons[button].enabled = enabled;
    log.push_back(std::string(button == WizardButton::Next ? "next " : "cancel ") + (enabled ? "on" : "off"));
}

void FakeWizardWindow::SetButtonCaption(WizardButton button, const std::string& text) {
    buttons[button].caption = text;
}

void FakeWizardWindow::SetFocusButton(WizardButton button) { focus = button; }

void FakeWizardWindow::EnableCloseCommand(bool enabled) {
    closeCommandEnabled = enabled;
    log.push_back(std::string("close ") + (enabled ? "on" : "off"));
}

void FakeWizardWindow::ShowPage(int index, const WizardPageView& view) { pages[index] = view; }

void FakeWizardWindow::SetTimer(uintptr_t id, uint32_t periodMs) {
    // The first firing is due one period from now: period 100 at clock 1000 is due at 1100.
    // Setting an existing id restarts it.
    timers[id] = Timer{periodMs, m_clock.TickCount() + periodMs};
}

void FakeWizardWindow::KillTimer(uintptr_t id) { timers.erase(id); }

uintptr_t FakeWizardWindow::RegisterDeviceNotification(DeviceInterfaceClass interfaceClass) {
    registered.push_back(interfaceClass);
    // Handles start at 1 and grow by one per registration.
    return m_nextHandle++;
}

void FakeWizardWindow::UnregisterDeviceNotification(uintptr_t handle) { unregistered.push_back(handle); }

void FakeWizardWindow::PostClose() {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    ++closePosts;
    log.push_back("post close");
    // Only the first close reaches OnCancel; later posts, and posts after a cancel or a user
    // close, are just counted and logged.
    if (!closed && m_handler) {
        m_handler->OnCancel();
        closed = true;
    }
}

void FakeWizardWindow::Send(const std::function<void()>& call) {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    ++sends;
    call();
}

bool FakeWizardWindow::HasOpenMessageBox() {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    return m_messageBoxOpen;
}

void FakeWizardWindow::CloseOpenMessageBoxes() {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    ++messageBoxCloses;
    m_messageBoxOpen = false;
}

void FakeWizardWindow::Advance(uint64_t milliseconds) {
    const uint64_t end = m_clock.TickCount() + milliseconds;
    // Each pass picks the earliest timer due by the end time, ties going to the lowest id because
    // only a strictly earlier due time replaces the pick. The clock jumps to the due time, and the
    // timer is rescheduled before OnTimer runs, so the handler may kill or reset it. Example:
    // clock 0, period 100, Advance(250) fires at 100 and 200 and leaves the clock at 250.
    for (;;) {
        std::lock_guard<std::recursive_mutex> lock(m_windowThread);
        auto next = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->second.dueMs <= end && (next == timers.end() || it->second.dueMs < next->second.dueMs))
                next = it;
        }
        if (next == timers.end())
            break;
        const uintptr_t id = next->first;
        if (next->second.dueMs > m_clock.TickCount())
            m_clock.Advance(next->second.dueMs - m_clock.TickCount());
        // A zero period would stay due at the same moment forever, so it is moved on by one
        // millisecond instead.
        next->second.dueMs += next->second.periodMs == 0 ? 1 : next->second.periodMs;
        fired.emplace_back(m_clock.TickCount(), id);
        if (m_handler)
            m_handler->OnTimer(id);
    }
    if (end > m_clock.TickCount())
        m_clock.Advance(end - m_clock.TickCount());
}

bool FakeWizardWindow::UserCloses() {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    // The close is ignored when the command is disabled, the window is already closed or the
    // handler's OnSysCommandClose declines; otherwise it cancels like the Cancel button.
    if (!m_handler || closed || !closeCommandEnabled || !m_handler->OnSysCommandClose())
        return false;
    m_handler->OnCancel();
    closed = true;
    return true;
}

void FakeWizardWindow::PressNext() {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    if (m_handler && buttons[WizardButton::Next].shown && buttons[WizardButton::Next].enabled)
        m_handler->OnWizardNext();
}

void FakeWizardWindow::PressCancel() {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    // Cancel needs an enabled button and an open window; whether the button is shown is not
    // checked.
    if (m_handler && !closed && buttons[WizardButton::Cancel].enabled) {
        m_handler->OnCancel();
        closed = true;
    }
}

void FakeWizardWindow::SetOpenMessageBox(bool open) {
    std::lock_guard<std::recursive_mutex> lock(m_windowThread);
    m_messageBoxOpen = open;
}

} // namespace kfw
