#pragma once
#include "app/IControllerFactory.h"

// Builds the interim controllers: both run the shared initialisation, the
// silent one also looks for the recorder.
class CInitOnlyControllerFactory : public IControllerFactory {
public:
    std::unique_ptr<ISilentController> CreateSilent(CFwUpBaseApp& app, const std::string& caption) override;
    void RunWizard(CFwUpBaseApp& app, const std::string& caption) override;
};
