#pragma once
#include "platform/IViewFactory.h"
#include "platform/console/ConsoleProgressView.h"
#include "platform/console/ConsoleWizardMessageBox.h"

namespace kfw {

class IClock;

// The views of a run without a display: the progress window and the
// wizard's window on stderr (the wizard reads its keys from stdin), a plain
// queue as their message loop, and the caller's text message box, which
// waits for Enter while the wizard reads keys from a terminal. The loops
// keep their timers on `clock` (the machine's unscaled time when null).
class ConsoleProgressViews : public IViewFactory {
public:
    explicit ConsoleProgressViews(IMessageBox& messages, ConsoleProgressView::Options options = {},
                                  IClock* clock = nullptr);

    std::unique_ptr<IProgressView> CreateProgressView() override;
    std::unique_ptr<IMessageLoop> CreateMessageLoop() override;
    IMessageBox& MessageBox() override { return m_boxes; }
    std::unique_ptr<IWizardWindow> CreateWizardWindow(IDeviceNotifier* notifier) override;

private:
    ConsoleWizardMessageBox m_boxes;
    ConsoleProgressView::Options m_options;
    IClock* m_clock = nullptr;
};

} // namespace kfw
