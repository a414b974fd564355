#pragma once
#include "app/IControllerFactory.h"

namespace kfw {
class IViewFactory;
}

// Builds the controllers of a real run: the silent controller, whose progress
// dialog comes from `views`, and the wizard. The wizard's pages are not built
// yet, so its run is the shared initialisation alone.
class CControllerFactory : public IControllerFactory {
public:
    explicit CControllerFactory(kfw::IViewFactory& views);

    std::unique_ptr<ISilentController> CreateSilent(CFwUpBaseApp& app, const std::string& caption) override;
    void RunWizard(CFwUpBaseApp& app, const std::string& caption) override;

private:
    kfw::IViewFactory& m_views;
};
