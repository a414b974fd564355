#pragma once
#include "ui/CWizardPage.h"

// Page 3: the update is done; the user disconnects the recorder and finishes.
class CWizard4UpdateEnd : public CWizardPage {
public:
    CWizard4UpdateEnd(IWizardSheet& sheet, kfw::IResources& resources);

    // Finishing in a no-cancel mode leaves the completion marker.
    void OnCancel() override;
    // The page has its window only after an update, when nothing refreshes
    // any more: its texts never change.
    void RefreshTexts() override {}

protected:
    void SetNextButton() override;
    std::string CancelCaption() const override;
    bool PermitsCancel() const override { return true; }
    kfw::WizardButton FocusButton() const override;
    void FillTexts() override;
};
