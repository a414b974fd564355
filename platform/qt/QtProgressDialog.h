#pragma once
#include <QDialog>

class QLabel;
class QProgressBar;

namespace kfw {

// The progress window's widgets, laid out like the 201 x 70 dialog-unit
// template of the original window: a centred status text, a centred percent
// text and a bordered bar. It has no close button and ignores Enter, Esc and
// close requests: only its owner ends it.
class QtProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit QtProgressDialog(QWidget* parent = nullptr);

    QLabel* statusLabel() const { return m_status; }
    QLabel* percentLabel() const { return m_percent; }
    QProgressBar* bar() const { return m_bar; }

    void setBarPosition(int percent);
    void setBusy(bool on);
    bool isBusy() const { return m_busy; }
    // The position the bar shows again when it leaves busy mode.
    int lastPosition() const { return m_lastPosition; }

    // Horizontal and vertical size of a dialog unit in pixels for this font.
    static QSizeF dialogUnit(const QFont& font);

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_status = nullptr;
    QLabel* m_percent = nullptr;
    QProgressBar* m_bar = nullptr;
    int m_lastPosition = 0;
    bool m_busy = false;
};

} // namespace kfw
