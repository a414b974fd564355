#pragma once
#include <memory>

namespace kfw {

class IMessageBox;
class IMessageLoop;
class IProgressView;
class IDeviceNotifier;
class IWizardWindow;

// One family of views (console or windows): the progress window, the loop
// that feeds it, the message box and the wizard's window.
class IViewFactory {
public:
    virtual ~IViewFactory() = default;
    virtual std::unique_ptr<IProgressView> CreateProgressView() = 0;
    virtual std::unique_ptr<IMessageLoop> CreateMessageLoop() = 0;
    virtual IMessageBox& MessageBox() = 0;
    // The wizard's window; its device notices come from `notifier` (none when
    // null). Null when the window cannot be made.
    virtual std::unique_ptr<IWizardWindow> CreateWizardWindow(IDeviceNotifier* notifier) = 0;
};

// The windowed views live in a library of their own so that a run without a
// display never maps the widget toolkit. Its single export, of this type,
// builds the factory (or returns null when no display can be opened).
using CreateViewFactoryFn = IViewFactory* (*)(int argc, char** argv);
inline constexpr const char* kCreateViewFactorySymbol = "kfw_create_view_factory";

} // namespace kfw
