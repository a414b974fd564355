#pragma once
#include "platform/IMessageLoop.h"
#include "platform/queue/SentCall.h"

#include <QEvent>
#include <QObject>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QEventLoop;
class QSocketNotifier;
class QTimer;

namespace kfw {

class IClock;

// Messages to a Qt window: each post becomes an event for this object,
// which lives on the application's thread; Run spins a local event loop, so
// the window keeps painting while it waits.
//
// Timers are QTimers and watched descriptors QSocketNotifiers of this
// object, so they are served by whichever of the thread's event loops runs
// (a message box opened by a handler included); timer messages go to the
// dispatcher of the current Run or Pump and are not kept for later. Timer
// periods and Pump's waits are shortened by the clock's scale (IClock::
// RealWait); without a clock they are taken as real milliseconds.
class QtMessageLoop : public QObject, public IMessageLoop {
public:
    // One posted message as a Qt event.
    class MessageEvent : public QEvent {
    public:
        explicit MessageEvent(const WindowMessage& message) : QEvent(Type()), m_message(message) {}
        const WindowMessage& message() const { return m_message; }
        static QEvent::Type Type();

    private:
        WindowMessage m_message;
    };

    explicit QtMessageLoop(IClock* clock = nullptr);
    ~QtMessageLoop() override;

    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    int Run(const std::function<void(const WindowMessage&)>& dispatch) override;
    void Quit(int result) override;
    void SetTimer(uintptr_t id, uint32_t periodMs) override;
    void KillTimer(uintptr_t id) override;
    uintptr_t WatchFd(int fd, short events, std::function<void(short revents)> callback) override;
    void Unwatch(uintptr_t handle) override;
    void Send(const std::function<void()>& call) override;
    int Pump(const std::function<void(const WindowMessage&)>& dispatch, uint32_t maxWaitMs) override;

protected:
    bool event(QEvent* event) override;

private:
    struct Watch {
        std::shared_ptr<std::function<void(short)>> callback;
        std::vector<QSocketNotifier*> notifiers;
    };

    void RunSent(const std::shared_ptr<SentCall>& sent);
    void ReleaseSends();
    void Dispatch(const WindowMessage& message);
    void OnTimer(uintptr_t id);
    void OnReady(uintptr_t handle, short revents);

    IClock* m_clock = nullptr;
    std::mutex m_mutex;
    bool m_ended = false;
    std::vector<std::shared_ptr<SentCall>> m_sends;

    const std::function<void(const WindowMessage&)>* m_dispatch = nullptr;
    // Messages that arrived while no Run was active.
    std::vector<WindowMessage> m_early;
    QEventLoop* m_loop = nullptr;
    bool m_quit = false;
    int m_result = 0;
    // What Run and Pump handled, so that Pump can tell whether anything came.
    int m_handled = 0;
    std::map<uintptr_t, QTimer*> m_timers;
    std::map<uintptr_t, Watch> m_watches;
    uintptr_t m_lastWatch = 0;
};

} // namespace kfw
