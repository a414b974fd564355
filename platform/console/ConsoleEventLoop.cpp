/*
 * Runs a window's messages on poll(2) with no toolkit. Post and Send go to the MessageQueue, whose
 * wake callback writes the eventfd. Run repeats Step until Quit, and Pump runs one or two Steps.
 * Each Step gathers the eventfd and watched descriptors and sets its wait from the queue and timer
 * deadlines. After polling it handles queued items, then ready descriptors, then due timers,
 * checking the quit flag between them. Timers, watches, quit flag and run depth are shared across
 * threads under m_mutex.
 */
#include "platform/console/ConsoleEventLoop.h"

#include "platform/IClock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

namespace kfw {

namespace {

// Windows never fire faster than this, so a zero period cannot starve the
// queue (at time scale 0 a timer still fires on every round).
constexpr uint32_t kMinimumPeriodMs = 1;

} // namespace

// Nonblocking, so a Wake at the counter's limit fails instead of blocking, and the drain in Step
// never waits.
ConsoleEventLoop::ConsoleEventLoop() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Delegates so the eventfd is made once in one place; the clock only changes where time comes
// from.
ConsoleEventLoop::ConsoleEventLoop(IClock& clock) : ConsoleEventLoop() { m_clock = &clock; }

ConsoleEventLoop::~ConsoleEventLoop() {
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

// Deadlines and the wait in Step are compared in this one time base, so it must not change during
// the loop's life.
uint64_t ConsoleEventLoop::Now() {
    if (m_clock != nullptr)
        return m_clock->TickCount();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void ConsoleEventLoop::Wake() {
    const uint64_t one = 1;
    // A full counter already wakes the loop; nothing to do on failure.
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}

void ConsoleEventLoop::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    m_queue.Post(WindowMessage{message, wParam, lParam});
}

void ConsoleEventLoop::Send(const std::function<void()>& call) { m_queue.Send(call); }

// m_runDepth counts nested Runs, so only the outermost one ends the queue.
int ConsoleEventLoop::Run(const std::function<void(const WindowMessage&)>& dispatch) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.Open();
        m_quit = false;
        m_queue.TakeThread();
        ++m_runDepth;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_quit)
                break;
        }
        // kForever blocks until a post, send, descriptor, timer or Quit wakes the poll.
        Step(dispatch, kForever);
    }
    bool ended = false;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Example: a Run nested in a handler takes the depth from 2 to 1 and leaves the queue open
        // for the outer Run.
        ended = --m_runDepth == 0;
        if (ended)
            m_queue.End();
        result = m_result;
    }
    // What is still queued is dropped; senders waiting for it return.
    if (ended)
        m_queue.ReleaseSends();
    return result;
}

void ConsoleEventLoop::Quit(int result) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_result = result;
    }
    // Wakes a Step blocked in ppoll so that the loop sees m_quit.
    Wake();
}

int ConsoleEventLoop::Pump(const std::function<void(const WindowMessage&)>& dispatch, uint32_t maxWaitMs) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.TakeThread();
        // Outside Run a Quit from an earlier run does not stop a pump.
        if (m_runDepth == 0)
            m_quit = false;
        if (m_quit)
            return 0;
    }
    // First handles what is ready without waiting. It waits only when nothing was done, and
    // rechecks Quit in case a handler asked for it.
    int handled = Step(dispatch, 0);
    if (handled == 0 && maxWaitMs > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit)
            return 0;
    }
    if (handled == 0 && maxWaitMs > 0)
        handled = Step(dispatch, maxWaitMs);
    return handled;
}

void ConsoleEventLoop::SetTimer(uintptr_t id, uint32_t periodMs) {
    // Example: a period of 0 becomes 1 ms.
    const uint32_t period = periodMs < kMinimumPeriodMs ? kMinimumPeriodMs : periodMs;
    const uint64_t now = Now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A new serial marks a re-set timer, so a firing of its old setting that Step already
        // collected is skipped.
        m_timers[id] = Timer{period, now + period, ++m_lastTimerSerial};
    }
    // Lets a blocked poll recompute its timeout from the new deadline.
    Wake();
}

void ConsoleEventLoop::KillTimer(uintptr_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timers.erase(id);
}

uintptr_t ConsoleEventLoop::WatchFd(int fd, short events, std::function<void(short revents)> callback) {
    uintptr_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Handles start at 1, so 0 is never returned.
        handle = ++m_lastWatch;
        // Shared so the callback outlives an Unwatch made from inside it.
        m_watches[handle] = Watch{fd, events, std::make_shared<std::function<void(short)>>(std::move(callback))};
    }
    Wake();
    return handle;
}

void ConsoleEventLoop::Unwatch(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watches.erase(handle);
}

size_t ConsoleEventLoop::Pending() const { return m_queue.Size(); }

int ConsoleEventLoop::Step(const std::function<void(const WindowMessage&)>& dispatch, uint64_t maxWaitMs) {
    std::vector<pollfd> fds;
    std::vector<uintptr_t> handles;
    fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
    // Stays kForever only when nothing is queued, no quit is pending and no timer exists.
    uint64_t waitMs = maxWaitMs;
    {
        const uint64_t now = Now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.Size() > 0 || m_quit)
            waitMs = 0;
        for (const auto& [id, timer] : m_timers) {
            // Example: deadline 1000, now 1200 gives due 0, so the poll does not wait.
            const uint64_t due = timer.deadline > now ? timer.deadline - now : 0;
            if (due < waitMs)
                waitMs = due;
        }
        for (const auto& [handle, watch] : m_watches) {
            fds.push_back(pollfd{watch.fd, watch.events, 0});
            handles.push_back(handle);
        }
    }

    int ready = 0;
    if (waitMs == kForever) {
        ready = ppoll(fds.data(), fds.size(), nullptr, nullptr);
    } else {
        // The wait is clamped to 32 bits and turned into real time by the clock. Waited then
        // learns whether the wait ran out.
        const uint32_t clockMs = waitMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(waitMs);
        const std::chrono::microseconds real =
            m_clock != nullptr ? m_clock->RealWait(clockMs) : std::chrono::milliseconds(clockMs);
        // Example: 1500000 µs becomes 1 s and 500000000 ns.
        const timespec timeout{static_cast<time_t>(real.count() / 1000000),
                               static_cast<long>(real.count() % 1000000) * 1000};
        ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (m_clock != nullptr && clockMs > 0)
            m_clock->Waited(clockMs, ready == 0);
    }
    if (ready < 0) {
        // A signal: the caller comes round again.
        for (pollfd& fd : fds) fd.revents = 0;
    }
    // Reading resets the counter, so the next poll can block again.
    if ((fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = read(m_wakeFd, &count, sizeof count);
    }

    auto quitting = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_quit;
    };

    // Queued items go first. A cut round means Quit came during them, so descriptors and timers
    // wait.
    const MessageQueue::Round queued = m_queue.Dispatch(dispatch, quitting);
    int handled = queued.handled;
    if (queued.cut)
        return handled;

    for (size_t i = 0; i < handles.size(); ++i) {
        // Index 0 is the eventfd, so watch i sits at i + 1.
        const short revents = fds[i + 1].revents;
        if (revents == 0)
            continue;
        if (quitting())
            return handled;
        std::shared_ptr<std::function<void(short)>> callback;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_watches.find(handles[i]);
            if (found == m_watches.end())
                continue; // unwatched by an earlier callback
            callback = found->second.callback;
            // A closed descriptor would be reported on every round.
            if ((revents & POLLNVAL) != 0)
                m_watches.erase(found);
        }
        (*callback)(revents);
        ++handled;
    }

    const uint64_t now = Now();
    std::vector<std::pair<uintptr_t, uint64_t>> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [id, timer] : m_timers) {
            if (timer.deadline > now)
                continue;
            due.emplace_back(id, timer.serial);
            // One firing for a timer that fell behind; the period counts on from its deadline.
            timer.deadline += timer.periodMs;
            if (timer.deadline <= now)
                timer.deadline = now + timer.periodMs;
        }
    }
    // Dispatch runs outside the lock, so a handler may set or kill timers.
    for (const auto& [id, serial] : due) {
        if (quitting())
            return handled;
        {
            // Killed or set anew by the handler of an earlier timer.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_timers.find(id);
            if (found == m_timers.end() || found->second.serial != serial)
                continue;
        }
        dispatch(WindowMessage{kWmTimer, id, 0});
        ++handled;
    }
    return handled;
}

} // namespace kfw
