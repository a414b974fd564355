/*
 * Shows progress as text on a file descriptor, in one of two modes fixed at construction. On a
 * terminal each change rewrites one line in place through Redraw and StatusLine. Otherwise
 * SetStatusText and SetBarPosition append plain lines, and only when the status or the 10 % step
 * changes. Create arms the view, and the setters print nothing until Show has printed the caption
 * and the first state. A spinner thread, started by SetMarquee on a terminal, shares m_mutex with
 * every public method. StopSpinner joins that thread, so it must run without the lock held.
 */
#include "platform/console/ConsoleProgressView.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kfw {

namespace {

// One spinner character per frame; kMarqueeBlock is the width of the block that runs along a busy
// bar.
constexpr char kSpinnerFrames[] = {'|', '/', '-', '\\'};
constexpr int kMarqueeBlock = 5;

// Status texts may hold line breaks meant for a window; a console line keeps
// them as blanks.
std::string OneLine(const std::string& text) {
    // Runs of blanks and breaks collapse to one space, and leading and trailing ones vanish: "
    // a\r\n b " becomes "a b".
    std::string line;
    bool blank = false;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !line.empty())
            line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

} // namespace

ConsoleProgressView::ConsoleProgressView() : ConsoleProgressView(Options{}) {}

ConsoleProgressView::ConsoleProgressView(const Options& options) : m_options(options) {
    // -1 asks isatty; any other nonzero value forces terminal mode.
    if (m_options.terminal < 0)
        m_bTerminal = ::isatty(m_options.outputFd) == 1;
    else
        m_bTerminal = m_options.terminal != 0;
    if (m_options.barWidth < 4)
        m_options.barWidth = 4;
}

ConsoleProgressView::~ConsoleProgressView() { Destroy(); }

void ConsoleProgressView::Write(const std::string& text) {
    size_t offset = 0;
    while (offset < text.size()) {
        // Retries after EINTR; any other error or a zero-byte write silently drops the rest.
        const ssize_t written = ::write(m_options.outputFd, text.data() + offset, text.size() - offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        offset += static_cast<size_t>(written);
    }
}

std::string ConsoleProgressView::StatusLine() const {
    const int width = m_options.barWidth;
    std::string bar(static_cast<size_t>(width), '-');
    if (m_bMarquee) {
        // A block that runs along the bar, one column per frame.
        const int span = width + kMarqueeBlock;
        // Example: width 30 gives span 35; frame 37 gives head 2, so only columns 0–1 fill. The
        // block enters at the left and fully leaves at the right before wrapping.
        const int head = static_cast<int>(m_nSpinnerFrame % static_cast<unsigned>(span));
        for (int i = head - kMarqueeBlock; i < head; ++i) {
            if (i >= 0 && i < width)
                bar[static_cast<size_t>(i)] = '=';
        }
    } else {
        // Example: position 57 at width 30 gives 1710/100 = 17 '#'. Out-of-range percentages clamp
        // to an empty or full bar.
        int filled = m_nPosition * width / 100;
        filled = filled < 0 ? 0 : (filled > width ? width : filled);
        bar.replace(0, static_cast<size_t>(filled), static_cast<size_t>(filled), '#');
    }

    std::string line;
    if (m_bMarquee) {
        // sizeof of the char array is its 4 frames.
        line += kSpinnerFrames[m_nSpinnerFrame % sizeof kSpinnerFrames];
        line += ' ';
    }
    const std::string status = OneLine(m_strStatus);
    if (!status.empty())
        line += status + ' ';
    line += '[' + bar + ']';
    if (!m_strPercent.empty())
        line += ' ' + m_strPercent;
    return line;
}

void ConsoleProgressView::Redraw() {
    if (!m_bTerminal || !m_bShown)
        return;
    // '\r' returns to column 0, and ESC[K clears what a longer previous line left behind.
    Write("\r" + StatusLine() + "\x1b[K");
    // Tells EndLine that the cursor stands after a drawn line with no newline yet.
    m_bLineOpen = true;
}

void ConsoleProgressView::EndLine() {
    if (m_bLineOpen) {
        Write("\n");
        m_bLineOpen = false;
    }
}

bool ConsoleProgressView::Create() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCreated = true;
    // Resets what was printed, so a view created again shows its caption, status and step afresh.
    m_bShown = false;
    m_strPrintedStatus.clear();
    m_nPrintedStep = -1;
    return true;
}

void ConsoleProgressView::SetCaption(const std::string& caption) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strCaption = caption;
}

// There is no window to place; the view is only shown when asked.
void ConsoleProgressView::MakeTopmost(bool centreAndShow) {
    if (centreAndShow)
        Show();
}

void ConsoleProgressView::Show() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Show before Create, or a second Show, does nothing.
    if (!m_bCreated || m_bShown)
        return;
    m_bShown = true;
    if (!m_strCaption.empty())
        Write(OneLine(m_strCaption) + "\n");
    if (m_bTerminal) {
        Redraw();
        return;
    }
    const std::string status = OneLine(m_strStatus);
    if (!status.empty()) {
        Write(status + "\n");
        m_strPrintedStatus = status;
    }
}

void ConsoleProgressView::SetStatusText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strStatus = text;
    if (m_bTerminal) {
        Redraw();
        return;
    }
    const std::string status = OneLine(text);
    // Empty statuses and repeats of the last printed one-line form are skipped.
    if (m_bShown && !status.empty() && status != m_strPrintedStatus) {
        Write(status + "\n");
        m_strPrintedStatus = status;
    }
}

void ConsoleProgressView::SetPercentText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unchanged text skips the redraw. In plain mode Redraw does nothing, so the percent text
    // appears only on a terminal.
    if (text == m_strPercent)
        return;
    m_strPercent = text;
    Redraw();
}

void ConsoleProgressView::SetBarPosition(int percent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nPosition = percent;
    if (m_bTerminal) {
        Redraw();
        return;
    }
    // A line per 10 % step; a bar that starts again lower prints again.
    const int step = percent / 10;
    if (m_bShown && step != m_nPrintedStep) {
        m_nPrintedStep = step;
        Write("  " + std::to_string(percent) + "%\n");
    }
}

void ConsoleProgressView::SetMarquee(bool on) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bMarquee == on)
            return;
        m_bMarquee = on;
        // Frame 0 starts the spinner and the marquee block from the left.
        m_nSpinnerFrame = 0;
        Redraw();
    }
    // Done outside the lock because StopSpinner joins a thread that itself takes m_mutex.
    if (on && m_bTerminal)
        StartSpinner();
    else
        StopSpinner();
}

void ConsoleProgressView::StartSpinner() {
    // Joining any old thread first keeps one spinner at most and avoids assigning over a joinable
    // std::thread, which would call std::terminate.
    StopSpinner();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSpinnerStop = false;
    m_spinner = std::thread([this] {
        std::unique_lock<std::mutex> spinLock(m_mutex);
        const auto interval = std::chrono::milliseconds(m_options.spinnerIntervalMs);
        // wait_for releases m_mutex while waiting, so setters run between frames. It returns true
        // once m_bSpinnerStop is set, ending the loop; a timeout advances one frame.
        while (!m_wake.wait_for(spinLock, interval, [this] { return m_bSpinnerStop; })) {
            ++m_nSpinnerFrame;
            Redraw();
        }
    });
}

void ConsoleProgressView::StopSpinner() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so the thread cannot miss it between checking its predicate and going
        // back to wait.
        m_bSpinnerStop = true;
    }
    m_wake.notify_all();
    if (m_spinner.joinable())
        m_spinner.join();
}

void ConsoleProgressView::ShowError(const std::string& caption, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ends the in-place bar line so the error starts on a line of its own.
        EndLine();
        std::string message = caption.empty() ? std::string("Error: ") : caption + ": ";
        message += OneLine(text) + "\n";
        if (m_options.confirmFd >= 0)
            message += "Press Enter to continue.\n";
        Write(message);
    }
    // Reads outside the lock, so the spinner keeps turning and other setters proceed while
    // waiting.
    if (m_options.confirmFd >= 0) {
        // The box stays until the user confirms: one line, or the end of input.
        char c = 0;
        for (;;) {
            const ssize_t got = ::read(m_options.confirmFd, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            // A read of 0 (end of input) or an error also ends the wait.
            if (got <= 0 || c == '\n')
                break;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Draws the bar again below the error, on a terminal only.
    Redraw();
}

void ConsoleProgressView::Destroy() {
    // Stopped before taking the lock, since joining while holding it would deadlock.
    StopSpinner();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Destroy, or the destructor after Destroy, only stops the spinner.
    if (!m_bCreated)
        return;
    EndLine();
    m_bCreated = false;
    m_bShown = false;
}

} // namespace kfw
