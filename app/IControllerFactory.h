#pragma once
#include "app/ISilentController.h"

#include <memory>
#include <string>

class CFwUpBaseApp;

// Builds the controllers a run is made of, so that start-up does not depend
// on how they are made.
class IControllerFactory {
public:
    virtual ~IControllerFactory() = default;
    // Constructs the silent controller, which does its whole run inside its
    // construction; destroying it undoes what it set up.
    virtual std::unique_ptr<ISilentController> CreateSilent(CFwUpBaseApp& app, const std::string& caption) = 0;
    // Constructs the wizard controller, runs it modally until it closes and
    // destroys it.
    virtual void RunWizard(CFwUpBaseApp& app, const std::string& caption) = 0;
};
