#include "platform/qt/QtMessageLoop.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace kfw {

QEvent::Type QtMessageLoop::MessageEvent::Type()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QtMessageLoop::QtMessageLoop() = default;

QtMessageLoop::~QtMessageLoop()
{
    QCoreApplication::removePostedEvents(this, MessageEvent::Type());
}

void QtMessageLoop::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended)
        return;
    // postEvent is safe from any thread and takes the event over.
    QCoreApplication::postEvent(this, new MessageEvent(WindowMessage{message, wParam, lParam}));
}

int QtMessageLoop::Run(const std::function<void(const WindowMessage&)>& dispatch)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = false;
    }
    m_quit = false;
    m_dispatch = &dispatch;
    std::vector<WindowMessage> early;
    early.swap(m_early);
    for (const WindowMessage& message : early) {
        if (m_quit)
            break;
        dispatch(message);
    }

    if (!m_quit) {
        QEventLoop loop;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    m_dispatch = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    QCoreApplication::removePostedEvents(this, MessageEvent::Type());
    return m_result;
}

void QtMessageLoop::Quit(int result)
{
    m_quit = true;
    m_result = result;
    if (m_loop != nullptr)
        m_loop->exit(result);
}

bool QtMessageLoop::event(QEvent* event)
{
    if (event->type() != MessageEvent::Type())
        return QObject::event(event);
    const WindowMessage message = static_cast<MessageEvent*>(event)->message();
    if (m_quit && m_dispatch != nullptr)
        return true; // the window is ending: what is left is dropped
    if (m_dispatch == nullptr)
        m_early.push_back(message);
    else
        (*m_dispatch)(message);
    return true;
}

} // namespace kfw
