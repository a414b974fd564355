#include "platform/console/ConsoleRawMode.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace kfw {

namespace {

// Signals whose default action ends or stops the process and which can be
// caught (not SIGTTOU: the handler itself sets the terminal). The handler
// only calls async-signal-safe functions.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The state a signal handler needs; set before the handlers go in and
// cleared after they are out.
int g_fd = -1;
termios g_saved{};
termios g_raw{};
volatile sig_atomic_t g_active = 0;
struct sigaction g_previous[kSignalCount];
bool g_exitHookInstalled = false;

void Restore() {
    if (g_active != 0)
        ::tcsetattr(g_fd, TCSANOW, &g_saved);
}

void OnSignal(int signal);

void Install(int index) {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER: the signal raised again from the handler is delivered at
    // once, with the action that was there before.
    action.sa_flags = SA_RESTART | SA_NODEFER;
    ::sigaction(kSignals[index], &action, nullptr);
}

void OnSignal(int signal) {
    const int savedErrno = errno;
    int index = 0;
    while (index < kSignalCount && kSignals[index] != signal) ++index;
    Restore();
    if (index < kSignalCount) {
        ::sigaction(signal, &g_previous[index], nullptr);
        ::raise(signal); // ends or stops the process by default
        // Still here: the previous action returned or ignored it, or the
        // process was stopped and has been continued.
        Install(index);
        if (g_active != 0)
            ::tcsetattr(g_fd, TCSANOW, &g_raw);
    }
    errno = savedErrno;
}

} // namespace

ConsoleRawMode::ConsoleRawMode(int fd) {
    if (g_active != 0 || ::isatty(fd) == 0 || ::tcgetattr(fd, &g_saved) != 0)
        return;
    g_fd = fd;
    g_raw = g_saved;
    g_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    g_raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    g_raw.c_cc[VMIN] = 1;
    g_raw.c_cc[VTIME] = 0;
    for (int index = 0; index < kSignalCount; ++index) ::sigaction(kSignals[index], nullptr, &g_previous[index]);
    if (!g_exitHookInstalled) {
        g_exitHookInstalled = true;
        std::atexit(&Restore);
    }
    g_active = 1;
    for (int index = 0; index < kSignalCount; ++index) Install(index);
    if (::tcsetattr(fd, TCSANOW, &g_raw) != 0) {
        g_active = 0;
        for (int index = 0; index < kSignalCount; ++index) ::sigaction(kSignals[index], &g_previous[index], nullptr);
        return;
    }
    m_active = true;
}

ConsoleRawMode::~ConsoleRawMode() {
    if (!m_active)
        return;
    Restore();
    g_active = 0;
    for (int index = 0; index < kSignalCount; ++index) ::sigaction(kSignals[index], &g_previous[index], nullptr);
}

} // namespace kfw
