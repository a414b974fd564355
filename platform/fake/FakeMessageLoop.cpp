/*
 * Runs a message loop against a FakeClock, so timers fire in virtual time: when nothing else is
 * pending, the clock jumps to the next timer deadline instead of waiting. Each Round dispatches
 * queued messages, then polls watched descriptors without blocking, then fires due timers in
 * deadline order. Run repeats rounds until Quit, until timers alone have run an hour of virtual
 * time past other work, or until ten real seconds pass with nothing scheduled; Pump does one round
 * plus at most one clock jump; RunFor advances to a fixed virtual end. m_mutex guards timers,
 * watches, the quit flag and the run depth; callbacks and dispatch run outside it.
 */
#include "platform/fake/FakeMessageLoop.h"

#include "platform/fake/FakeClock.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <vector>

namespace kfw {

namespace {

// Run's limits: real seconds when nothing at all is scheduled, virtual milliseconds when only
// timers keep firing.
constexpr auto kRealPatience = std::chrono::seconds(10);
constexpr uint64_t kVirtualPatienceMs = 3600u * 1000u;
// While descriptors are watched, a real wait looks at them this often.
constexpr auto kWatchSlice = std::chrono::milliseconds(5);

} // namespace

// This loop owns its clock; the other constructor borrows one, which must outlive the loop.
FakeMessageLoop::FakeMessageLoop() : m_ownClock(std::make_unique<FakeClock>()) { m_clock = m_ownClock.get(); }

FakeMessageLoop::FakeMessageLoop(FakeClock& clock) : m_clock(&clock) {}

FakeMessageLoop::~FakeMessageLoop() = default;

void FakeMessageLoop::Wake() {
    // Under the lock, so that a Run between its look at the queue and its
    // wait cannot miss the post.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.notify_all();
}

bool FakeMessageLoop::Quitting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_quit;
}

void FakeMessageLoop::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    m_queue.Post(WindowMessage{message, wParam, lParam});
}

void FakeMessageLoop::Send(const std::function<void()>& call) { m_queue.Send(call); }

void FakeMessageLoop::SetTimer(uintptr_t id, uint32_t periodMs) {
    // A zero period becomes 1; SetTimer(7, 0) at tick 100 is due at 101.
    const uint32_t period = std::max<uint32_t>(periodMs, 1);
    const uint64_t now = m_clock->TickCount();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Setting an existing id replaces it with a new serial, so a firing collected before the reset
    // is dropped in Round.
    m_timers[id] = Timer{period, now + period, ++m_lastTimerSerial};
    m_posted.notify_all();
}

void FakeMessageLoop::KillTimer(uintptr_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timers.erase(id);
}

size_t FakeMessageLoop::TimerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timers.size();
}

uintptr_t FakeMessageLoop::WatchFd(int fd, short events, std::function<void(short revents)> callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uintptr_t handle = ++m_lastWatch;
    // Held in shared_ptr so Round can call it after unlocking even if Unwatch erases the entry
    // meanwhile.
    m_watches[handle] = Watch{fd, events, std::make_shared<std::function<void(short)>>(std::move(callback))};
    return handle;
}

void FakeMessageLoop::Unwatch(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watches.erase(handle);
}

std::optional<uint64_t> FakeMessageLoop::NextDeadline() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<uint64_t> next;
    for (const auto& [id, timer] : m_timers) {
        if (!next || timer.deadline < *next)
            next = timer.deadline;
    }
    return next;
}

void FakeMessageLoop::MoveClockTo(uint64_t tick) {
    const uint64_t now = m_clock->TickCount();
    if (tick > now)
        m_clock->Waited(static_cast<uint32_t>(std::min<uint64_t>(tick - now, UINT32_MAX)), true);
}

FakeMessageLoop::Handled FakeMessageLoop::Round(const std::function<void(const WindowMessage&)>& dispatch) {
    Handled handled;
    std::vector<pollfd> fds;
    std::vector<uintptr_t> handles;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Watches are snapshotted before the queue is dispatched; handles are checked again before
        // each callback.
        for (const auto& [handle, watch] : m_watches) {
            fds.push_back(pollfd{watch.fd, watch.events, 0});
            handles.push_back(handle);
        }
    }
    const MessageQueue::Round queued = m_queue.Dispatch(dispatch, [this] { return Quitting(); });
    handled.total = queued.handled;
    if (queued.cut)
        return handled;

    // A zero timeout means poll never blocks.
    if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0 || Quitting())
                continue;
            std::shared_ptr<std::function<void(short)>> callback;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto found = m_watches.find(handles[i]);
                if (found == m_watches.end())
                    continue;
                callback = found->second.callback;
                // POLLNVAL means the descriptor is not open; the watch is dropped after this last
                // callback so it is not reported every round.
                if ((fds[i].revents & POLLNVAL) != 0)
                    m_watches.erase(found);
            }
            (*callback)(fds[i].revents);
            ++handled.total;
        }
    }

    const uint64_t now = m_clock->TickCount();
    std::vector<std::tuple<uint64_t, uintptr_t, uint64_t>> due; // deadline, id, serial
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [id, timer] : m_timers) {
            if (timer.deadline > now)
                continue;
            due.emplace_back(timer.deadline, id, timer.serial);
            // A timer fires at most once per round and skips missed periods: period 10, deadline
            // 100, now 135 gives 110, still past, so 145.
            timer.deadline += timer.periodMs;
            if (timer.deadline <= now)
                timer.deadline = now + timer.periodMs;
        }
    }
    // Tuples sort by deadline, then id, then serial.
    std::sort(due.begin(), due.end());
    for (const auto& [deadline, id, serial] : due) {
        if (Quitting())
            return handled;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_timers.find(id);
            // Skipped if an earlier handler in this round killed or reset the timer.
            if (found == m_timers.end() || found->second.serial != serial)
                continue;
        }
        dispatch(WindowMessage{kWmTimer, id, 0});
        ++handled.total;
        ++handled.timers;
    }
    return handled;
}

int FakeMessageLoop::Run(const std::function<void(const WindowMessage&)>& dispatch) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A Quit that came before Run still ends it at once.
        m_queue.Open();
        m_queue.TakeThread();
        // Nested Runs share the queue; only the outermost one ends it.
        ++m_runDepth;
    }
    uint64_t lastOtherWork = m_clock->TickCount();
    int result = kHung;
    for (;;) {
        if (Quitting())
            break;
        const Handled handled = Round(dispatch);
        // Only non-timer work resets the virtual patience.
        if (handled.total > handled.timers)
            lastOtherWork = m_clock->TickCount();
        if (handled.total > 0)
            continue;
        if (const std::optional<uint64_t> next = NextDeadline()) {
            // With other work last at tick 0, a deadline at 3,600,001 exceeds 3,600,000, so Run
            // returns kHung.
            if (*next > lastOtherWork + kVirtualPatienceMs)
                break;
            MoveClockTo(*next);
            continue;
        }
        // A real wait happens only when no timers exist; it wakes on a post, a new timer or Quit.
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto giveUp = std::chrono::steady_clock::now() + kRealPatience;
        bool woken = false;
        while (!woken && std::chrono::steady_clock::now() < giveUp) {
            // With watches present the wait lasts one 5 ms slice, then the loop comes round to
            // poll.
            const auto until = m_watches.empty() ? giveUp : std::chrono::steady_clock::now() + kWatchSlice;
            woken =
                m_posted.wait_until(lock, until, [this] { return m_queue.Size() > 0 || !m_timers.empty() || m_quit; });
            if (!m_watches.empty())
                break; // come round to poll them
        }
        // Ten real seconds with nothing to do ends Run with kHung.
        if (!woken && m_watches.empty())
            break;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_runDepth == 0)
            m_queue.End();
        if (m_quit)
            result = m_result;
    }
    m_queue.ReleaseSends();
    return result;
}

void FakeMessageLoop::Quit(int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_result = result;
    m_posted.notify_all();
}

int FakeMessageLoop::Pump(const std::function<void(const WindowMessage&)>& dispatch, uint32_t maxWaitMs) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.TakeThread();
        // Outside Run an old Quit is cleared; inside a Run a pending Quit makes Pump return 0.
        if (m_runDepth == 0)
            m_quit = false;
        if (m_quit)
            return 0;
    }
    int handled = Round(dispatch).total;
    if (handled > 0 || maxWaitMs == 0 || Quitting())
        return handled;
    const uint64_t end = m_clock->TickCount() + maxWaitMs;
    const std::optional<uint64_t> next = NextDeadline();
    // Now 1000, maxWaitMs 50, timer at 1020: the clock moves to 1020 and the second round fires
    // it.
    MoveClockTo(next && *next < end ? *next : end);
    return Round(dispatch).total;
}

int FakeMessageLoop::RunFor(uint64_t milliseconds, const std::function<void(const WindowMessage&)>& dispatch) {
    m_queue.TakeThread();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_runDepth == 0)
            m_quit = false;
    }
    const uint64_t end = m_clock->TickCount() + milliseconds;
    int handled = 0;
    for (;;) {
        int round = 0;
        // Rounds repeat until one handles nothing, so messages posted by handlers run before the
        // clock moves.
        do {
            round = Round(dispatch).total;
            handled += round;
            if (Quitting())
                return handled;
        } while (round > 0);
        const std::optional<uint64_t> next = NextDeadline();
        // A timer due exactly at end still fires: the clock moves to it, and the next pass finds a
        // later deadline and stops.
        if (!next || *next > end) {
            MoveClockTo(end);
            return handled;
        }
        MoveClockTo(*next);
    }
}

} // namespace kfw
