/*
 * Puts the progress dialog behind IProgressView, handing each operation to RunOnGuiThread. Create
 * and Destroy work on m_dialog through this, while the setters capture a QPointer copy taken at
 * call time and test it inside the lambda, so a dialog deleted before the lambda runs is skipped.
 * Each operation other than ShowError does nothing when there is no dialog. The error box is
 * parented to the dialog when one exists and is kept on top.
 */
#include "platform/qt/QtProgressView.h"

#include "platform/qt/QtGuiThread.h"
#include "platform/qt/QtProgressDialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

namespace kfw {

namespace {

QString ToQString(const std::string& text) {
    // Converting by explicit length keeps the whole string, embedded NUL bytes included.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Destruction always goes through Destroy, so the dialog is hidden and deleted with its view.
QtProgressView::~QtProgressView() { Destroy(); }

bool QtProgressView::Create() {
    RunOnGuiThread(
        [this] {
            // A second Create keeps the existing dialog rather than making another.
            if (m_dialog.isNull())
                m_dialog = new QtProgressDialog();
        },
        true);
    // True only when m_dialog holds a dialog at the moment this is read.
    return !m_dialog.isNull();
}

void QtProgressView::SetCaption(const std::string& caption) {
    RunOnGuiThread(
        [dialog = m_dialog, text = ToQString(caption)] {
            if (dialog)
                dialog->setWindowTitle(text);
        },
        false);
}

void QtProgressView::MakeTopmost(bool centreAndShow) {
    RunOnGuiThread(
        [dialog = m_dialog, centreAndShow] {
            if (!dialog)
                return;
            // Visibility is read before the flag change, because that change hides a shown window.
            const bool wasVisible = dialog->isVisible();
            // Changing the flags of a visible window hides it.
            dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            if (centreAndShow) {
                if (QScreen* screen = QGuiApplication::primaryScreen()) {
                    const QRect desktop = screen->geometry();
                    const QSize size = dialog->frameGeometry().size();
                    // Centred on the primary screen using the frame size, e.g. a 1920x1080 screen
                    // at (0,0) and a 360x160 frame give (780, 460).
                    dialog->move(desktop.x() + (desktop.width() - size.width()) / 2,
                                 desktop.y() + (desktop.height() - size.height()) / 2);
                }
            }
            // Shown again when it was visible before the flag change hid it, or when centring
            // asked for it.
            if (centreAndShow || wasVisible)
                dialog->show();
        },
        false);
}

void QtProgressView::Show() {
    RunOnGuiThread(
        [dialog = m_dialog] {
            if (!dialog)
                return;
            // raise and activateWindow bring an already open dialog to the front and give it
            // focus.
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
        },
        false);
}

void QtProgressView::SetStatusText(const std::string& text) {
    RunOnGuiThread(
        [dialog = m_dialog, value = ToQString(text)] {
            if (dialog)
                dialog->statusLabel()->setText(value);
        },
        false);
}

void QtProgressView::SetPercentText(const std::string& text) {
    RunOnGuiThread(
        [dialog = m_dialog, value = ToQString(text)] {
            if (dialog)
                dialog->percentLabel()->setText(value);
        },
        false);
}

void QtProgressView::SetBarPosition(int percent) {
    RunOnGuiThread(
        [dialog = m_dialog, percent] {
            if (dialog)
                dialog->setBarPosition(percent);
        },
        false);
}

void QtProgressView::SetMarquee(bool on) {
    RunOnGuiThread(
        [dialog = m_dialog, on] {
            if (dialog)
                dialog->setBusy(on);
        },
        false);
}

void QtProgressView::ShowError(const std::string& caption, const std::string& text) {
    RunOnGuiThread(
        [dialog = m_dialog, title = ToQString(caption), message = ToQString(text)] {
            // A null dialog leaves the box without a parent; exec blocks inside this lambda until
            // the box is dismissed.
            QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, dialog.data());
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            box.exec();
        },
        true);
}

void QtProgressView::Destroy() {
    RunOnGuiThread(
        [this] {
            if (m_dialog) {
                m_dialog->hide();
                // Hidden first, then deleted; the QPointer turns null on deletion.
                delete m_dialog.data();
            }
            // Cleared on both paths so later calls see no dialog.
            m_dialog.clear();
        },
        true);
}

} // namespace kfw
