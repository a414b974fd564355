#pragma once
#include "ui/CWizardPage.h"

// Page 2: the recorder is as new as the package or newer; the user finishes.
class CWizard22NotUpdate : public CWizardPage {
public:
    CWizard22NotUpdate(IWizardSheet& sheet, kfw::IResources& resources);

    // Finishing in a no-cancel mode leaves the completion marker.
    void OnCancel() override;

protected:
    void SetNextButton() override;
    std::string CancelCaption() const override;
    bool PermitsCancel() const override { return true; }
    kfw::WizardButton FocusButton() const override;
    void FillTexts() override;
};
