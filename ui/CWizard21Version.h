#pragma once
#include "ui/CWizardPage.h"

// Page 1: the recorder found and what the package brings it, with the
// button that starts the update (the window's Next button, captioned Start).
class CWizard21Version : public CWizardPage {
public:
    CWizard21Version(IWizardSheet& sheet, kfw::IResources& resources);

    // Starts the update; the window stays on this page while it runs.
    void OnWizardNext() override;

protected:
    void SetNextButton() override;
    std::string CancelCaption() const override;
    bool PermitsCancel() const override { return false; }
    kfw::WizardButton FocusButton() const override;
    void FillTexts() override;
};
