/*
 * Creates the run's controllers, each given the shared view factory: the silent one is handed to
 * the caller, and the wizard runs modally here.
 */
#include "app/CControllerFactory.h"

#include "app/CFwUpBaseSilent.h"
#include "app/CFwUpBaseSheet.h"

CControllerFactory::CControllerFactory(kfw::IViewFactory& views) : m_views(views) {}

std::unique_ptr<ISilentController> CControllerFactory::CreateSilent(CFwUpBaseApp& app, const std::string& caption) {
    return std::make_unique<CFwUpBaseSilent>(app, caption, m_views);
}

void CControllerFactory::RunWizard(CFwUpBaseApp& app, const std::string& caption) {
    CFwUpBaseSheet wizard(app, caption, m_views);
    // Returns once the wizard window closes, and the wizard is destroyed on leaving this scope.
    wizard.DoModal();
}
