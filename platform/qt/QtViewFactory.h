#pragma once
#include "platform/IViewFactory.h"
#include "platform/qt/QtMessageBox.h"

#include <memory>
#include <string>
#include <vector>

class QApplication;

namespace kfw {

// The windowed views. Makes the application object when the process has
// none yet (and deletes it again at the end), so it must be built and
// destroyed on the thread that runs the windows.
class QtViewFactory : public IViewFactory {
public:
    QtViewFactory(int argc, char** argv);
    ~QtViewFactory() override;

    std::unique_ptr<IProgressView> CreateProgressView() override;
    std::unique_ptr<IMessageLoop> CreateMessageLoop() override;
    IMessageBox& MessageBox() override { return m_messageBox; }
    // The wizard's window; its message boxes are this factory's.
    std::unique_ptr<IWizardWindow> CreateWizardWindow(IDeviceNotifier* notifier) override;

    // Whether a platform for windows is named in the environment (a display,
    // a Wayland socket or an explicit QT_QPA_PLATFORM). Without one the
    // toolkit would abort the process.
    static bool DisplayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform);

private:
    int m_argc = 0;
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
    std::unique_ptr<QApplication> m_application;
    QtMessageBox m_messageBox;
};

} // namespace kfw
