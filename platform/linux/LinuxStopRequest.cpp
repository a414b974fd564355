#include "platform/linux/LinuxStopRequest.h"

#include <atomic>

namespace kfw {

namespace {

// Set from the signal handler: lock-free, so safe there.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int) { g_requested.store(true, std::memory_order_relaxed); }

} // namespace

LinuxStopRequest::LinuxStopRequest() {
    g_requested.store(false);
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: the run notices the request at its
    // next check, not as a failed read or write somewhere.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_previousInt);
    sigaction(SIGTERM, &action, &m_previousTerm);
}

LinuxStopRequest::~LinuxStopRequest() {
    sigaction(SIGINT, &m_previousInt, nullptr);
    sigaction(SIGTERM, &m_previousTerm, nullptr);
}

bool LinuxStopRequest::IsRequested() { return g_requested.load(std::memory_order_relaxed); }

} // namespace kfw
