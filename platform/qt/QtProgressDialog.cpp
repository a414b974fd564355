/*
 * Builds the fixed-size progress dialog and keeps its bar state. The constructor measures a dialog
 * unit from a 9-point font and places the status label, the percent label and a 0–100 bar in those
 * units. setBarPosition always records the value, and setBusy switches the bar between an
 * indeterminate range and 0..100, restoring that recorded value on the way out. Enter, Esc, reject
 * and close requests are all swallowed, so only the owner hiding or deleting the widget ends it.
 */
#include "platform/qt/QtProgressDialog.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

namespace kfw {

namespace {

// Fixed size in dialog units; with a unit of 1.75 x 1.75 the dialog is qRound(351.75)=352 by
// qRound(122.5)=123 pixels.
constexpr int kWidthUnits = 201;
constexpr int kHeightUnits = 70;

// Each coordinate is scaled by its own axis and rounded, e.g. a 2 x 2 unit turns (6, 7, 188, 29)
// into (12, 14, 376, 58).
QRect UnitsToPixels(const QSizeF& unit, int x, int y, int width, int height) {
    return QRect(qRound(x * unit.width()), qRound(y * unit.height()), qRound(width * unit.width()),
                 qRound(height * unit.height()));
}

} // namespace

QSizeF QtProgressDialog::dialogUnit(const QFont& font) {
    // A dialog unit is a quarter of the average character width across and an
    // eighth of the character height down.
    const QFontMetricsF metrics(font);
    // The advance of all 52 letters divided by 52 gives the average width; for a 364-pixel advance
    // that is 7 pixels, so a unit of 1.75 across.
    const qreal across =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0 / 4.0;
    const qreal down = metrics.height() / 8.0;
    // Clamping to 1.5..2.0 keeps the fixed layout usable with odd fonts: a 20-pixel line height
    // would give 2.5 and is cut to 2.0.
    return QSizeF(qBound(1.5, across, 2.0), qBound(1.5, down, 2.0));
}

QtProgressDialog::QtProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // The font is set before measuring so the unit matches the font the labels draw with.
    QFont dialogFont = font();
    dialogFont.setPointSize(9);
    setFont(dialogFont);
    const QSizeF unit = dialogUnit(dialogFont);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_status->setWordWrap(true);
    m_status->setGeometry(UnitsToPixels(unit, 6, 7, 188, 29));

    m_percent = new QLabel(this);
    m_percent->setObjectName(QStringLiteral("percent"));
    m_percent->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_percent->setGeometry(UnitsToPixels(unit, 77, 30, 45, 8));

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("bar"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    // The percent has its own label above the bar.
    m_bar->setTextVisible(false);
    m_bar->setGeometry(UnitsToPixels(unit, 15, 40, 170, 15));

    setFixedSize(qRound(kWidthUnits * unit.width()), qRound(kHeightUnits * unit.height()));
}

void QtProgressDialog::setBarPosition(int percent) {
    // Recorded even while busy, so leaving busy mode shows the newest position rather than a stale
    // one.
    m_lastPosition = percent;
    if (!m_busy)
        m_bar->setValue(percent);
}

void QtProgressDialog::setBusy(bool on) {
    // Repeating the current mode returns early, so the bar's range and value are not reset.
    if (on == m_busy)
        return;
    m_busy = on;
    if (on) {
        // A 0..0 range makes the progress bar show its busy indicator instead of a value.
        m_bar->setRange(0, 0);
    } else {
        // Leaving busy mode resets the value; put the last one back.
        m_bar->setRange(0, 100);
        m_bar->setValue(m_lastPosition);
    }
}

void QtProgressDialog::reject() {
    // Esc must not end an update in progress.
}

void QtProgressDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // Accepting these keys keeps QDialog's own handling (default button on Enter, reject on Esc)
    // from running.
    case Qt::Key_Escape: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

// Every close request from the window system is refused, so the dialog stays until its owner
// removes it.
void QtProgressDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

} // namespace kfw
