#pragma once
#include "app/CFwUpBaseController.h"

#include <string>

// Interim wizard controller: the shared initialisation without pages. Its
// modal run ends at once.
class CInitOnlyWizardController : public CFwUpBaseController {
public:
    CInitOnlyWizardController(CFwUpBaseApp& app, std::string caption);

    // Runs the wizard until it closes; with no pages yet it closes at once.
    void DoModal() {}
};
