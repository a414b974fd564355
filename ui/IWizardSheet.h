#pragma once
#include <string>

class CFwUpBaseFwInfo;

namespace kfw {
class IWizardWindow;
}

// What the wizard's pages use of their controller: its texts, the recorder it
// found, the run's no-cancel options, the window's buttons and the actions a
// page can start.
class IWizardSheet {
public:
    virtual ~IWizardSheet() = default;

    virtual kfw::IWizardWindow& Window() = 0;
    // The first entry of the package; there is always one once the package
    // has been read.
    virtual const CFwUpBaseFwInfo* GetFirstFwInfo() const = 0;

    virtual std::string GetModelLine() const = 0;
    virtual std::string GetConnectGuide() const = 0;
    virtual std::string GetConfirm() const = 0;
    virtual std::string GetNotRequired() const = 0;
    virtual std::string GetCompleted() const = 0;
    virtual std::string GetStartButton() const = 0;
    virtual std::string GetNextButton() const = 0;
    virtual std::string GetCancelButton() const = 0;
    virtual std::string GetFinishButton() const = 0;
    virtual std::string GetRecorderName() const = 0;
    virtual std::string GetFixedModelLine() const = 0;
    virtual std::string GetContentsName() const = 0;
    virtual std::string GetDeviceModel() const = 0;
    virtual std::string GetDeviceVersionText() const = 0;

    virtual bool HasNoCancelOption() const = 0;
    virtual int GetNoCancelMode() const = 0;

    // While cleared, the window's close command is ignored.
    virtual void SetClosePermitted(bool permitted) = 0;
    // The close command of the window enabled or greyed.
    virtual void EnableCloseCommand(bool enabled) = 0;
    virtual void StartUpdate() = 0;
    virtual void WriteCompletionMarker() = 0;
};
