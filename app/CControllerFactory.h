#pragma once
#include "app/IControllerFactory.h"

namespace kfw {
class IViewFactory;
}

// Builds the controllers of a real run: the silent controller and the
// wizard, whose windows come from `views`.
class CControllerFactory : public IControllerFactory {
public:
    explicit CControllerFactory(kfw::IViewFactory& views);

    std::unique_ptr<ISilentController> CreateSilent(CFwUpBaseApp& app, const std::string& caption) override;
    void RunWizard(CFwUpBaseApp& app, const std::string& caption) override;

private:
    kfw::IViewFactory& m_views;
};
