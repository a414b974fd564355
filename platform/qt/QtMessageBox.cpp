#include "platform/qt/QtMessageBox.h"

#include "platform/qt/QtGuiThread.h"

#include <QMessageBox>

namespace kfw {

void QtMessageBox::Show(const std::string& caption, const std::string& text, MessageIcon icon)
{
    const QString title = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    RunOnGuiThread(
        [&] {
            QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title,
                            message, QMessageBox::Ok);
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            box.exec();
        },
        true);
}

} // namespace kfw
