/*
 * Only the base constructor's shared initialisation runs; nothing is added.
 */
#include "app/CInitOnlyWizardController.h"

CInitOnlyWizardController::CInitOnlyWizardController(CFwUpBaseApp& app, std::string caption)
    : CFwUpBaseController(app, std::move(caption))
{
}
