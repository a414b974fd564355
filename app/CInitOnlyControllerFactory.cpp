/*
 * Builds the interim controllers; the caller keeps the silent one alive to read its results
 * afterwards.
 */
#include "app/CInitOnlyControllerFactory.h"

#include "app/CInitOnlySilentController.h"
#include "app/CInitOnlyWizardController.h"

std::unique_ptr<ISilentController> CInitOnlyControllerFactory::CreateSilent(CFwUpBaseApp& app,
                                                                            const std::string& caption)
{
    return std::make_unique<CInitOnlySilentController>(app, caption);
}

void CInitOnlyControllerFactory::RunWizard(CFwUpBaseApp& app, const std::string& caption)
{
    CInitOnlyWizardController wizard(app, caption);
    // Returns at once, so the wizard is torn down right after its initialisation.
    wizard.DoModal();
}
