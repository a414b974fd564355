#pragma once
#include "app/CFwUpBaseController.h"
#include "app/ISilentController.h"

#include <string>

// Interim silent controller: the shared initialisation and a look for the
// recorder, without evaluation or update yet. It never asks for an update,
// so the run ends with exit code 1; it asks for the wizard only for a
// product-ID package, as the full silent run does.
class CInitOnlySilentController : public CFwUpBaseController, public ISilentController {
public:
    CInitOnlySilentController(CFwUpBaseApp& app, std::string caption);

    bool IsWizardNeeded() const override { return m_bWizardNeeded != 0; }
    bool HasInitFailed() const override { return IsInitFailed(); }
    int GetExitCode() const override { return m_nExitCode; }

    // The recorder's drive ("E:") when one answered, else empty.
    const std::string& GetTargetDrive() const { return m_strTargetDrive; }

private:
    int32_t m_bWizardNeeded = 1;
    int32_t m_nExitCode = 1;
};
