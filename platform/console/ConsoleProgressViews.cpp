/*
 * Makes the console views. Every progress view gets a copy of the options given at construction,
 * and each wizard window gets a new event loop and the shared wizard message box. Each loop runs
 * on the injected clock when one was given.
 */
#include "platform/console/ConsoleProgressViews.h"

#include "platform/console/ConsoleEventLoop.h"
#include "platform/console/ConsoleWizardWindow.h"
#include "platform/IWizardWindow.h"

namespace kfw {

ConsoleProgressViews::ConsoleProgressViews(IMessageBox& messages, ConsoleProgressView::Options options, IClock* clock)
    : m_boxes(messages), m_options(options), m_clock(clock) {}

std::unique_ptr<IProgressView> ConsoleProgressViews::CreateProgressView() {
    return std::make_unique<ConsoleProgressView>(m_options);
}

std::unique_ptr<IWizardWindow> ConsoleProgressViews::CreateWizardWindow(IDeviceNotifier* notifier) {
    ConsoleWizardWindow::Options options;
    options.outputFd = m_options.outputFd;
    // Only the output descriptor is shared with the progress views. m_boxes is also what
    // MessageBox returns, so the program's boxes are the ones this window can confirm.
    return std::make_unique<ConsoleWizardWindow>(CreateMessageLoop(), notifier, m_boxes, options);
}

std::unique_ptr<IMessageLoop> ConsoleProgressViews::CreateMessageLoop() {
    if (m_clock == nullptr)
        return std::make_unique<ConsoleEventLoop>();
    return std::make_unique<ConsoleEventLoop>(*m_clock);
}

} // namespace kfw
