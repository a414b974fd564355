/*
 * Runs a Windows-style message loop on Qt. Post turns each message into a custom event for this
 * object from any thread, and event() hands it to the callback that Run or Pump installed; with no
 * callback installed it is kept in m_early and replayed first by the next Run or Pump. Timers and
 * fd watches become QTimer and QSocketNotifier children, and their firings become kWmTimer
 * dispatches or watch callbacks. Send runs a call on the object's thread and blocks the caller
 * until it has run or the loop has ended. m_handled counts dispatched messages, watch callbacks
 * and sent calls, and Pump uses it to tell whether its wait produced anything.
 */
#include "platform/qt/QtMessageLoop.h"

#include "platform/IClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <poll.h>

#include <chrono>
#include <climits>

namespace kfw {

namespace {

// Real milliseconds for a wait of `milliseconds` on `clock`, rounded up so
// that a scaled wait never ends before its time.
int RealMilliseconds(IClock* clock, uint32_t milliseconds) {
    const std::chrono::microseconds real =
        clock != nullptr ? clock->RealWait(milliseconds) : std::chrono::milliseconds(milliseconds);
    // Rounded up to whole milliseconds: 1500 µs becomes 2 ms, and exactly 1000 µs stays 1 ms.
    const int64_t rounded = (real.count() + 999) / 1000;
    // Very long scaled waits are clamped to INT_MAX, the most a Qt timer takes.
    return rounded > INT_MAX ? INT_MAX : static_cast<int>(rounded);
}

} // namespace

QEvent::Type QtMessageLoop::MessageEvent::Type() {
    // Registered once on first use, so posting and event() always compare against the same type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QtMessageLoop::QtMessageLoop(IClock* clock) : m_clock(clock) {}

QtMessageLoop::~QtMessageLoop() {
    // Pending messages are dropped, and any thread blocked in Send is handed to ReleaseSends so
    // that it is not left waiting on a destroyed loop.
    QCoreApplication::removePostedEvents(this, MessageEvent::Type());
    ReleaseSends();
}

void QtMessageLoop::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once a Run has ended, posts are discarded until the next Run clears m_ended.
    if (m_ended)
        return;
    // postEvent is safe from any thread and takes the event over.
    QCoreApplication::postEvent(this, new MessageEvent(WindowMessage{message, wParam, lParam}));
}

void QtMessageLoop::Dispatch(const WindowMessage& message) {
    ++m_handled;
    (*m_dispatch)(message);
}

int QtMessageLoop::Run(const std::function<void(const WindowMessage&)>& dispatch) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = false;
    }
    m_quit = false;
    m_dispatch = &dispatch;
    std::vector<WindowMessage> early;
    // Messages that arrived before Run are dispatched in arrival order, and a Quit from one of
    // them stops the replay.
    early.swap(m_early);
    for (const WindowMessage& message : early) {
        if (m_quit)
            break;
        Dispatch(message);
    }

    // A Quit during the replay means the event loop is never entered.
    if (!m_quit) {
        QEventLoop loop;
        // m_loop is kept only while exec runs, so that Quit can make exec return.
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    m_dispatch = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_ended is set under the mutex before pending sends are released, so a Send arriving
        // afterwards returns at once instead of queuing a call that no one will run.
        m_ended = true;
    }
    QCoreApplication::removePostedEvents(this, MessageEvent::Type());
    ReleaseSends();
    return m_result;
}

void QtMessageLoop::Quit(int result) {
    // The flag also works with no event loop running: a Quit made during the replay keeps exec
    // from starting.
    m_quit = true;
    m_result = result;
    if (m_loop != nullptr)
        m_loop->exit(result);
}

bool QtMessageLoop::event(QEvent* event) {
    if (event->type() != MessageEvent::Type())
        return QObject::event(event);
    const WindowMessage message = static_cast<MessageEvent*>(event)->message();
    // After Quit, messages that come in while a dispatcher is still installed are dropped, not
    // stored for later.
    if (m_quit && m_dispatch != nullptr)
        return true; // the window is ending: what is left is dropped
    if (m_dispatch == nullptr)
        m_early.push_back(message);
    else
        Dispatch(message);
    return true;
}

// A zero period is raised to 1 ms before scaling, and calling this again with the same id reuses
// that id's timer.
void QtMessageLoop::SetTimer(uintptr_t id, uint32_t periodMs) {
    // operator[] inserts a null entry for a new id, which the next line fills with a timer owned
    // by this object.
    QTimer*& timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    // start() on a running timer restarts its period.
    timer->start(RealMilliseconds(m_clock, periodMs < 1 ? 1 : periodMs));
}

void QtMessageLoop::KillTimer(uintptr_t id) {
    auto found = m_timers.find(id);
    if (found == m_timers.end())
        return;
    found->second->stop();
    // The timer may be the one whose timeout is being handled.
    found->second->deleteLater();
    // The map entry goes at once, so a later SetTimer with the same id creates a fresh timer.
    m_timers.erase(found);
}

void QtMessageLoop::OnTimer(uintptr_t id) {
    // Timer ticks outside Run or Pump, or after Quit, are dropped rather than stored like posted
    // messages.
    if (m_dispatch == nullptr || m_quit)
        return;
    Dispatch(WindowMessage{kWmTimer, id, 0});
}

uintptr_t QtMessageLoop::WatchFd(int fd, short events, std::function<void(short revents)> callback) {
    const uintptr_t handle = ++m_lastWatch;
    Watch& watch = m_watches[handle];
    watch.callback = std::make_shared<std::function<void(short)>>(std::move(callback));
    // Each requested poll bit gets its own notifier, which reports only that bit: POLLIN|POLLOUT
    // gives two notifiers, and the callback receives POLLIN or POLLOUT separately.
    const struct {
        short pollEvent;
        QSocketNotifier::Type type;
    } kinds[] = {
        {POLLIN, QSocketNotifier::Read}, {POLLOUT, QSocketNotifier::Write}, {POLLPRI, QSocketNotifier::Exception}};
    for (const auto& kind : kinds) {
        if ((events & kind.pollEvent) == 0)
            continue;
        auto* notifier = new QSocketNotifier(fd, kind.type, this);
        const short revents = kind.pollEvent;
        connect(notifier, &QSocketNotifier::activated, this, [this, handle, revents] { OnReady(handle, revents); });
        watch.notifiers.push_back(notifier);
    }
    return handle;
}

void QtMessageLoop::Unwatch(uintptr_t handle) {
    auto found = m_watches.find(handle);
    if (found == m_watches.end())
        return;
    for (QSocketNotifier* notifier : found->second.notifiers) {
        // Disabled first so the notifier cannot fire again before its deferred deletion.
        notifier->setEnabled(false);
        // Possibly the notifier whose signal is being handled.
        notifier->deleteLater();
    }
    m_watches.erase(found);
}

void QtMessageLoop::OnReady(uintptr_t handle, short revents) {
    auto found = m_watches.find(handle);
    if (found == m_watches.end())
        return;
    // The shared_ptr copy keeps the callback alive even if it calls Unwatch on itself and erases
    // the map entry.
    const std::shared_ptr<std::function<void(short)>> callback = found->second.callback;
    ++m_handled;
    (*callback)(revents);
}

void QtMessageLoop::Send(const std::function<void()>& call) {
    // On the loop's own thread the call runs directly; queuing it and waiting would block the
    // thread that has to run it.
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    auto sent = std::make_shared<SentCall>(call);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After the loop has ended the sender returns without the call having run.
        if (m_ended)
            return;
        m_sends.push_back(sent);
    }
    // Queued to this object rather than through RunOnGuiThread's blocking
    // form: the loop must be able to release a sender when it ends before
    // getting to the call, and Qt drops the call if this object goes first.
    QMetaObject::invokeMethod(
        this, [this, sent] { RunSent(sent); }, Qt::QueuedConnection);
    // Returns after RunSent has run the call, or after ReleaseSends has released this sender.
    sent->Wait();
}

void QtMessageLoop::RunSent(const std::shared_ptr<SentCall>& sent) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Whichever of RunSent and ReleaseSends removes the entry first decides the outcome, so a
        // call is either run or released, never both.
        if (std::erase(m_sends, sent) == 0)
            return; // released when the loop ended
    }
    ++m_handled;
    sent->Run();
}

void QtMessageLoop::ReleaseSends() {
    std::vector<std::shared_ptr<SentCall>> sends;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list is taken under the lock but released outside it, so nothing else waits on the
        // mutex while senders are released.
        sends.swap(m_sends);
    }
    for (const std::shared_ptr<SentCall>& sent : sends) sent->Release();
}

int QtMessageLoop::Pump(const std::function<void(const WindowMessage&)>& dispatch, uint32_t maxWaitMs) {
    // Pump may be called inside a dispatch of Run or of another Pump; the outer dispatcher is
    // restored before returning.
    const std::function<void(const WindowMessage&)>* outer = m_dispatch;
    const int handledBefore = m_handled;
    // Only a Pump with no outer dispatcher clears an earlier Quit; a nested Pump after Quit
    // returns 0 without doing anything.
    if (outer == nullptr)
        m_quit = false;
    if (m_quit)
        return 0;
    m_dispatch = &dispatch;
    std::vector<WindowMessage> early;
    early.swap(m_early);
    for (const WindowMessage& message : early) {
        if (m_quit)
            break;
        Dispatch(message);
    }
    if (!m_quit)
        QCoreApplication::processEvents(QEventLoop::AllEvents);

    // The wait happens only when the first pass handled nothing; for example, a pending timer tick
    // counts and skips the wait.
    if (m_handled == handledBefore && !m_quit && maxWaitMs > 0) {
        bool ranOut = false;
        QTimer limit;
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        connect(&limit, &QTimer::timeout, this, [&ranOut] { ranOut = true; });
        limit.start(RealMilliseconds(m_clock, maxWaitMs));
        // Stops at the first handled item, when the limit fires, or on Quit.
        while (m_handled == handledBefore && !ranOut && !m_quit)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // The clock is told whether the whole wait ran out with nothing handled.
        if (m_clock != nullptr)
            m_clock->Waited(maxWaitMs, ranOut && m_handled == handledBefore);
        // What became ready with the first arrival is handled too.
        if (!m_quit)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    m_dispatch = outer;
    // Includes items handled by nested Pumps and by replayed early messages.
    return m_handled - handledBefore;
}

} // namespace kfw
