#include "platform/qt/QtViewFactory.h"

#include "platform/IWizardWindow.h"
#include "platform/qt/QtMessageLoop.h"
#include "platform/qt/QtProgressView.h"
#include "platform/qt/QtWizardWindow.h"

#include <QApplication>

#include <cstdlib>

namespace kfw {

namespace {

bool Named(const char* value) { return value != nullptr && value[0] != '\0'; }

} // namespace

bool QtViewFactory::DisplayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform) {
    return Named(display) || Named(waylandDisplay) || Named(qpaPlatform);
}

QtViewFactory::QtViewFactory(int argc, char** argv) {
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) m_arguments.emplace_back(argv[i]);
    if (m_arguments.empty())
        m_arguments.emplace_back("kestrel-fwup");
    for (std::string& argument : m_arguments) m_argv.push_back(argument.data());
    m_argv.push_back(nullptr);
    m_argc = static_cast<int>(m_arguments.size());

    // Root started by pkexec or sudo has no session bus. Without an address
    // D-Bus "autolaunches" one through dbus-launch on X11, and the toolkit's
    // accessibility bridge then waits for it without end (seen: a window
    // that never showed). An address that cannot be reached fails at once.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrel-fwup-no-session-bus", 0);
    if (QCoreApplication::instance() == nullptr)
        m_application = std::make_unique<QApplication>(m_argc, m_argv.data());
}

QtViewFactory::~QtViewFactory() = default;

std::unique_ptr<IProgressView> QtViewFactory::CreateProgressView() { return std::make_unique<QtProgressView>(); }

std::unique_ptr<IWizardWindow> QtViewFactory::CreateWizardWindow(IDeviceNotifier* notifier) {
    return std::make_unique<QtWizardWindow>(notifier, m_messageBox);
}

std::unique_ptr<IMessageLoop> QtViewFactory::CreateMessageLoop() { return std::make_unique<QtMessageLoop>(); }

} // namespace kfw
