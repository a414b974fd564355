#include "platform/qt/QtMessageBox.h"

#include "platform/qt/QtGuiThread.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <memory>

namespace kfw {

void QtMessageBox::Show(const std::string& caption, const std::string& text, MessageIcon icon) {
    const QString title = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Counted before the hand-over, so that a box on its way to the
    // application's thread is seen as open; a close asked for meanwhile
    // keeps it from opening at all.
    const uint64_t closes = m_closeRequests.load();
    ++m_open;
    auto done = std::make_shared<bool>(false);
    auto show = [this, done, title, message, icon, closes] {
        if (m_closeRequests.load() == closes) {
            QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, message,
                            QMessageBox::Ok);
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            box.setAccessibleName(title);
            m_boxes.emplace_back(&box);
            box.exec();
            m_boxes.erase(std::remove(m_boxes.begin(), m_boxes.end(), QPointer<QMessageBox>(&box)), m_boxes.end());
        }
        {
            std::lock_guard<std::mutex> lock(m_waitMutex);
            *done = true;
        }
        m_waitEnded.notify_all();
    };
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        show();
    } else {
        // Another thread waits for the box, but not for a window thread that
        // no longer runs its loop: a close (the wizard closes its boxes as it
        // ends, then waits for its workers) releases the waiter at once.
        QMetaObject::invokeMethod(application, show, Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(m_waitMutex);
        m_waitEnded.wait(lock, [&] { return *done || m_closeRequests.load() != closes; });
    }
    --m_open;
}

void QtMessageBox::CloseOpen() {
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        ++m_closeRequests;
    }
    m_waitEnded.notify_all();
    RunOnGuiThread(
        [this] {
            // A copy: ending a box leaves its exec and changes the list.
            const std::vector<QPointer<QMessageBox>> boxes = m_boxes;
            for (const QPointer<QMessageBox>& box : boxes) {
                if (box)
                    box->done(QMessageBox::Ok);
            }
        },
        false);
}

} // namespace kfw
