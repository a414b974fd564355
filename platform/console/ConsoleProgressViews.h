#pragma once
#include "platform/IViewFactory.h"
#include "platform/console/ConsoleProgressView.h"

namespace kfw {

class IClock;

// The views of a run without a display: the progress window on stderr, a
// plain queue as its message loop, and the caller's text message box.
// The loops keep their timers on `clock` (the machine's unscaled time when
// null).
class ConsoleProgressViews : public IViewFactory {
public:
    explicit ConsoleProgressViews(IMessageBox& messages, ConsoleProgressView::Options options = {},
                                  IClock* clock = nullptr);

    std::unique_ptr<IProgressView> CreateProgressView() override;
    std::unique_ptr<IMessageLoop> CreateMessageLoop() override;
    IMessageBox& MessageBox() override { return m_messages; }
    // The console has no wizard window yet: null.
    std::unique_ptr<IWizardWindow> CreateWizardWindow(IDeviceNotifier* notifier) override;

private:
    IMessageBox& m_messages;
    ConsoleProgressView::Options m_options;
    IClock* m_clock = nullptr;
};

} // namespace kfw
