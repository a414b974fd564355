#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

namespace kfw {

// Widgets live on the application's thread only. A call from any other
// thread is handed over: queued when `wait` is false, else the caller waits
// for it (never wait from a thread the GUI thread itself waits for).
template <typename Function>
void RunOnGuiThread(Function&& function, bool wait) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        function();
        return;
    }
    QMetaObject::invokeMethod(application, std::forward<Function>(function),
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

} // namespace kfw
