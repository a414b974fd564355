#pragma once
#include "ui/CWizardPage.h"

// Page 0: asks the user to connect the recorder. It offers no way forward;
// the controller moves on by itself once it finds the recorder.
class CWizard1Opening : public CWizardPage {
public:
    CWizard1Opening(IWizardSheet& sheet, kfw::IResources& resources);

protected:
    // The column follows the page at every activation.
    void LayOut() override;
    void SetNextButton() override;
    std::string CancelCaption() const override;
    bool PermitsCancel() const override { return false; }
    kfw::WizardButton FocusButton() const override;
    void FillTexts() override;
};
