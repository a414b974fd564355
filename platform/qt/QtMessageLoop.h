#pragma once
#include "platform/IMessageLoop.h"

#include <QEvent>
#include <QObject>

#include <mutex>
#include <vector>

class QEventLoop;

namespace kfw {

// Messages to a Qt window: each post becomes an event for this object,
// which lives on the application's thread; Run spins a local event loop, so
// the window keeps painting while it waits.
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

    QtMessageLoop();
    ~QtMessageLoop() override;

    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    int Run(const std::function<void(const WindowMessage&)>& dispatch) override;
    void Quit(int result) override;

protected:
    bool event(QEvent* event) override;

private:
    std::mutex m_mutex;
    bool m_ended = false;
    const std::function<void(const WindowMessage&)>* m_dispatch = nullptr;
    // Messages that arrived while no Run was active.
    std::vector<WindowMessage> m_early;
    QEventLoop* m_loop = nullptr;
    bool m_quit = false;
    int m_result = 0;
};

} // namespace kfw
