#pragma once
#include <QDialog>

#include <functional>

class QPushButton;
class QStackedWidget;

namespace kfw {

class QtWizardPage;

// The wizard's window as widgets: four pages on a stack above a row of Back,
// Next and Cancel. Back is never shown. The window itself decides nothing:
// the close command and Esc are handed to its owner, which answers whether
// the window may close.
class QtWizardDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPageCount = 4;

    explicit QtWizardDialog(QWidget* parent = nullptr);

    QtWizardPage* page(int index) const;
    QStackedWidget* stack() const { return m_stack; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Shows an empty page in place of the four.
    void showNoPage();
    // The title bar's close button; the window stays where it is.
    void setCloseButtonShown(bool shown);

    // The close command (title-bar button, Alt+F4, a close request from the
    // window system): true lets the window close.
    std::function<bool()> onCloseCommand;
    // Esc.
    std::function<void()> onEscape;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace kfw
