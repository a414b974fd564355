#include "platform/qt/QtMessageBox.h"

#include "platform/qt/QtGuiThread.h"

#include <QMessageBox>

#include <algorithm>

namespace kfw {

void QtMessageBox::Show(const std::string& caption, const std::string& text, MessageIcon icon)
{
    const QString title = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Counted before the hand-over, so that a box on its way to the
    // application's thread is seen as open; a close asked for meanwhile
    // keeps it from opening at all.
    const uint64_t closes = m_closeRequests.load();
    ++m_open;
    RunOnGuiThread(
        [&] {
            if (m_closeRequests.load() != closes)
                return;
            QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title,
                            message, QMessageBox::Ok);
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            box.setAccessibleName(title);
            m_boxes.emplace_back(&box);
            box.exec();
            m_boxes.erase(std::remove(m_boxes.begin(), m_boxes.end(), QPointer<QMessageBox>(&box)),
                          m_boxes.end());
        },
        true);
    --m_open;
}

void QtMessageBox::CloseOpen()
{
    ++m_closeRequests;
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
