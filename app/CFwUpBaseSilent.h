#pragma once
#include "app/CFwUpBaseController.h"
#include "app/ISilentController.h"

#include <cstdint>
#include <string>

class CFwUpBaseFwInfo;

namespace kfw {
class IViewFactory;
}

// The silent run ("-silent"): for a caller that starts the updater while the
// recorder is connected. It does its whole work while it is constructed:
// the shared initialisation, then it finds the recorder by device ID, decides
// whether it needs the package and, if so, updates it under the progress
// dialog, the only window it shows. When it cannot finish the job the way the
// wizard could (a product-ID package, a recorder that has to restart first,
// one that needs no update), it asks for the wizard afterwards.
class CFwUpBaseSilent : public CFwUpBaseController, public ISilentController {
public:
    // `views` builds the progress dialog; it must outlive the controller.
    CFwUpBaseSilent(CFwUpBaseApp& app, std::string caption, kfw::IViewFactory& views);
    ~CFwUpBaseSilent() override;

    bool IsWizardNeeded() const override { return m_bWizardNeeded != 0; }
    bool HasInitFailed() const override { return IsInitFailed(); }
    int GetExitCode() const override { return m_nExitCode; }

    const std::string& GetTargetDrive() const { return m_strTargetDrive; }
    const FIRM_VERSION& GetDeviceVersion() const { return m_deviceVersion; }
    const std::string& GetDeviceModel() const { return m_strDeviceModel; }

    int32_t m_bWizardNeeded = 1;
    int32_t m_nExitCode = 1;

private:
    bool SilentDetect();
    bool SilentEvaluate(uint32_t drive, const CFwUpBaseFwInfo& entry);
    void SilentUpdate();

    kfw::IViewFactory& m_views;
};
