#include "platform/console/ConsoleWizardWindow.h"

#include "platform/MnemonicText.h"
#include "platform/console/ConsoleRawMode.h"
#include "platform/console/ConsoleWizardMessageBox.h"

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace kfw {

namespace {

constexpr char kEscape = '\x1b';
constexpr char kCtrlC = '\x03';

bool IsEnter(char key) { return key == '\r' || key == '\n'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes of the UTF-8 character that starts with `lead`.
size_t CharLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0)
        return 4;
    if (byte >= 0xE0)
        return 3;
    if (byte >= 0xC0)
        return 2;
    return 1;
}

// A text as the console shows it: no mnemonic marks, Unix line breaks, no
// trailing blank lines.
std::string Shown(const std::string& text) {
    std::string shown;
    for (char c : StripMnemonic(text)) {
        if (c != '\r')
            shown += c;
    }
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
    return shown;
}

// The mnemonic letter of a caption, lower case; 0 when it has no ASCII one.
char MnemonicKey(const std::string& caption) {
    const size_t at = MnemonicPosition(caption);
    if (at == std::string::npos)
        return 0;
    const char letter = StripMnemonic(caption)[at];
    return static_cast<unsigned char>(letter) < 0x80 ? Lower(letter) : 0;
}

} // namespace

ConsoleWizardWindow::ConsoleWizardWindow(std::unique_ptr<IMessageLoop> loop, IDeviceNotifier* notifier,
                                         ConsoleWizardMessageBox& messages, Options options)
    : m_loop(std::move(loop)), m_notifier(notifier), m_messages(messages), m_options(options) {
    m_terminal = m_options.terminal < 0 ? ::isatty(m_options.inputFd) != 0 : m_options.terminal != 0;
    m_dispatch = [this](const WindowMessage& message) { Dispatch(message); };
}

ConsoleWizardWindow::~ConsoleWizardWindow() = default;

void ConsoleWizardWindow::DoModal(IWizardHandler& handler) {
    m_handler = &handler;
    m_live = false;
    m_inert = false;
    m_ending = false;
    m_inputEnded = false;
    m_pendingInput.clear();
    m_printed.clear();
    if (m_terminal)
        m_raw = std::make_unique<ConsoleRawMode>(m_options.inputFd);
    const bool notices = m_notifier != nullptr && m_notifier->Start(*m_loop);
    if (m_terminal) {
        ConsoleWizardMessageBox::Waiter waiter;
        waiter.windowThread = std::this_thread::get_id();
        waiter.pump = [this] { m_loop->Pump(m_dispatch, 1000); };
        waiter.closed = [this] { m_loop->Post(kMsgBoxClosed, 0, 0); };
        waiter.prompt = [this] { Write("Press Enter to continue.\n"); };
        m_messages.Attach(std::move(waiter));
    }
    // Before the controller starts: a box it opens waits for the keys.
    m_inputWatch = m_loop->WatchFd(m_options.inputFd, POLLIN, [this](short) { OnInput(); });

    if (handler.OnInitDialog()) {
        m_live = true;
        Activate(m_activePage);
        Draw(false);
        if (!m_ending)
            m_loop->Run(m_dispatch);
    } else {
        // Without a page there is nothing to show and nothing to press: the
        // message that made the controller inert has been printed already.
        m_inert = true;
    }

    if (m_inputWatch != 0)
        m_loop->Unwatch(m_inputWatch);
    m_inputWatch = 0;
    m_messages.Detach();
    if (notices)
        m_notifier->Stop();
    m_raw.reset();
    m_live = false;
    m_handler = nullptr;
}

void ConsoleWizardWindow::Dispatch(const WindowMessage& message) {
    switch (message.message) {
    case kWmTimer:
        if (m_handler != nullptr && m_live && !m_ending)
            m_handler->OnTimer(message.wParam);
        break;
    case kWmDeviceChange:
        if (m_handler != nullptr && m_live && !m_ending)
            m_handler->OnDeviceChange(message.wParam, DecodeDeviceTarget(message.lParam));
        break;
    case kMsgClose: CancelAndEnd(); break;
    case kMsgRedraw:
        m_redrawPosted = false;
        Draw(false);
        break;
    case kMsgBoxClosed:
        // The box's text scrolled the page away: show it again.
        if (!m_messages.HasOpen())
            Draw(true);
        break;
    default: break;
    }
}

void ConsoleWizardWindow::Activate(int index) {
    m_activePage = index;
    Invalidate();
    if (m_handler != nullptr)
        m_handler->OnSetActive(index);
}

void ConsoleWizardWindow::Invalidate() {
    // Many changes come in one activation: draw once, after it.
    if (!m_live || m_ending || m_redrawPosted)
        return;
    m_redrawPosted = true;
    m_loop->Post(kMsgRedraw, 0, 0);
}

std::string ConsoleWizardWindow::KeyLabel(WizardButton which) const {
    const Button& button = which == WizardButton::Next ? m_next : m_cancel;
    const std::string shown = Shown(button.caption);
    size_t at = MnemonicPosition(button.caption);
    if (at == std::string::npos && which == WizardButton::Cancel) {
        // C is Cancel's key whatever its caption says.
        if (shown.empty() || Lower(shown[0]) != 'c')
            return shown + " [C]";
        at = 0;
    }
    if (at == std::string::npos || at >= shown.size())
        return shown;
    const size_t length = CharLength(shown[at]);
    return shown.substr(0, at) + "[" + shown.substr(at, length) + "]" + shown.substr(at + length);
}

std::string ConsoleWizardWindow::Render() const {
    std::string text = "\n";
    if (!m_caption.empty())
        text += "== " + m_caption + " ==\n";
    const WizardPageView& page = m_pages[static_cast<size_t>(m_activePage)];
    if (page.hasModelLine && !Shown(page.modelLine).empty())
        text += Shown(page.modelLine) + "\n";
    const std::string comment = Shown(page.comment);
    if (!comment.empty())
        text += comment + "\n";

    std::string keys;
    for (WizardButton which : {WizardButton::Next, WizardButton::Cancel}) {
        const Button& button = which == WizardButton::Next ? m_next : m_cancel;
        if (!Available(button))
            continue;
        if (!keys.empty())
            keys += "   ";
        keys += KeyLabel(which);
    }
    const Button& focused = m_focus == WizardButton::Next ? m_next : m_cancel;
    if (!keys.empty() && Available(focused))
        keys += "   (Enter: " + Shown(focused.caption) + ")";
    if (!keys.empty())
        text += "\n" + keys + "\n";
    return text;
}

void ConsoleWizardWindow::Draw(bool force) {
    if (!m_live || m_ending)
        return;
    const std::string text = Render();
    if (force || text != m_printed) {
        Write(text);
        m_printed = text;
    }
    if (m_inputEnded)
        CancelAtEndOfInput();
}

void ConsoleWizardWindow::Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(m_options.outputFd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nobody reads the output any more: the keys still work
        done += static_cast<size_t>(written);
    }
}

void ConsoleWizardWindow::OnInput() {
    char buffer[256];
    const ssize_t got = ::read(m_options.inputFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        // End of the input (or a terminal that went away): nobody can
        // answer any more.
        m_loop->Unwatch(m_inputWatch);
        m_inputWatch = 0;
        m_inputEnded = true;
        if (!m_terminal && !m_pendingInput.empty())
            OnLine(m_pendingInput);
        m_pendingInput.clear();
        CancelAtEndOfInput();
        return;
    }
    const std::string chunk(buffer, static_cast<size_t>(got));
    if (!m_terminal) {
        m_pendingInput += chunk;
        size_t end;
        while ((end = m_pendingInput.find('\n')) != std::string::npos && !m_ending) {
            const std::string line = m_pendingInput.substr(0, end);
            m_pendingInput.erase(0, end + 1);
            OnLine(line);
        }
        return;
    }
    // A terminal sends a key per byte, but Esc also starts the sequences of
    // arrow and function keys, which come in one piece: only an Esc alone is
    // the Esc key, and Esc before a letter is Alt with that letter.
    for (size_t i = 0; i < chunk.size() && !m_ending; ++i) {
        if (chunk[i] != kEscape || i + 1 >= chunk.size()) {
            OnKey(chunk[i]);
            continue;
        }
        const char next = chunk[++i];
        if (next == '[' || next == 'O') {
            while (i + 1 < chunk.size() && !(chunk[i + 1] >= 0x40 && chunk[i + 1] <= 0x7E)) ++i;
            ++i; // the sequence's final byte
        } else {
            OnKey(next);
        }
    }
}

void ConsoleWizardWindow::OnLine(const std::string& line) {
    size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t' || line[first] == '\r')) ++first;
    OnKey(first < line.size() ? line[first] : '\n');
}

void ConsoleWizardWindow::OnKey(char key) {
    if (m_ending || !m_live)
        return;
    if (m_messages.HasOpen()) {
        // A box is up: it takes Enter, Esc and Space as its OK, and nothing
        // else reaches the page behind it.
        if (IsEnter(key) || key == kEscape || key == ' ')
            m_messages.Confirm();
        return;
    }
    if (key == kCtrlC) {
        CloseCommand();
        return;
    }
    if (IsEnter(key)) {
        if (m_focus == WizardButton::Next)
            PressNext();
        else
            PressCancel();
        return;
    }
    const char letter = Lower(key);
    if (Available(m_next) && letter != 0 && letter == MnemonicKey(m_next.caption)) {
        PressNext();
        return;
    }
    if (key == kEscape || letter == 'c' || (letter != 0 && letter == MnemonicKey(m_cancel.caption)))
        PressCancel();
}

void ConsoleWizardWindow::PressNext() {
    if (Available(m_next) && m_handler != nullptr)
        m_handler->OnWizardNext();
}

void ConsoleWizardWindow::PressCancel() {
    if (Available(m_cancel))
        CancelAndEnd();
}

void ConsoleWizardWindow::CloseCommand() {
    if (!m_closeEnabled || m_handler == nullptr || !m_handler->OnSysCommandClose())
        return;
    CancelAndEnd();
}

void ConsoleWizardWindow::CancelAndEnd() {
    if (m_ending || !m_live)
        return;
    if (m_handler != nullptr)
        m_handler->OnCancel();
    End();
}

void ConsoleWizardWindow::End() {
    m_ending = true;
    m_messages.CloseOpen();
    m_loop->Quit(0);
}

void ConsoleWizardWindow::CancelAtEndOfInput() {
    // Pressed as soon as it can be: a page that disables Cancel (an update
    // under way, a no-cancel mode) is left to run its course.
    if (Available(m_cancel))
        PressCancel();
}

bool ConsoleWizardWindow::Available(const Button& button) const { return button.shown && button.enabled; }

ConsoleWizardWindow::Button& ConsoleWizardWindow::ButtonOf(WizardButton button) {
    return button == WizardButton::Next ? m_next : m_cancel;
}

void ConsoleWizardWindow::SetCaption(const std::string& caption) {
    m_caption = caption;
    Invalidate();
}

void ConsoleWizardWindow::SetActivePage(int index) {
    if (index < 0 || index >= kPageCount)
        return;
    if (!m_live) {
        m_activePage = index;
        return;
    }
    Activate(index);
}

int ConsoleWizardWindow::GetActivePage() const { return m_activePage; }

int ConsoleWizardWindow::PageWidth() const {
    // Text has no pixels: the page is the column itself.
    return 400;
}

void ConsoleWizardWindow::HideBackButton() {
    // The console never offers Back.
}

void ConsoleWizardWindow::ShowButton(WizardButton button, bool shown) {
    ButtonOf(button).shown = shown;
    Invalidate();
}

void ConsoleWizardWindow::EnableButton(WizardButton button, bool enabled) {
    ButtonOf(button).enabled = enabled;
    Invalidate();
}

void ConsoleWizardWindow::SetButtonCaption(WizardButton button, const std::string& caption) {
    ButtonOf(button).caption = caption;
    Invalidate();
}

void ConsoleWizardWindow::SetFocusButton(WizardButton button) {
    m_focus = button;
    Invalidate();
}

void ConsoleWizardWindow::EnableCloseCommand(bool enabled) { m_closeEnabled = enabled; }

void ConsoleWizardWindow::ShowPage(int index, const WizardPageView& view) {
    if (index < 0 || index >= kPageCount)
        return;
    WizardPageView& page = m_pages[static_cast<size_t>(index)];
    page = view;
    page.picture = nullptr; // text only; the bytes stay the page's
    if (index == m_activePage)
        Invalidate();
}

void ConsoleWizardWindow::SetTimer(uintptr_t id, uint32_t periodMs) { m_loop->SetTimer(id, periodMs); }

void ConsoleWizardWindow::KillTimer(uintptr_t id) { m_loop->KillTimer(id); }

uintptr_t ConsoleWizardWindow::RegisterDeviceNotification(DeviceInterfaceClass interfaceClass) {
    return m_notifier != nullptr ? m_notifier->RegisterInterface(interfaceClass) : 0;
}

void ConsoleWizardWindow::UnregisterDeviceNotification(uintptr_t handle) {
    if (m_notifier != nullptr && handle != 0)
        m_notifier->UnregisterInterface(handle);
}

void ConsoleWizardWindow::PostClose() { m_loop->Post(kMsgClose, 0, 0); }

void ConsoleWizardWindow::Send(const std::function<void()>& call) { m_loop->Send(call); }

bool ConsoleWizardWindow::HasOpenMessageBox() { return m_messages.HasOpen(); }

void ConsoleWizardWindow::CloseOpenMessageBoxes() { m_messages.CloseOpen(); }

} // namespace kfw
