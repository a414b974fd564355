/*
 * Runs the shared initialisation, then only locates the recorder's drive for a device-ID package,
 * going no further.
 */
#include "app/CInitOnlySilentController.h"

#include "device/CScsiCommand.h"
#include "device/DriveIndex.h"
#include "package/CFwUpBaseFwInfo.h"

CInitOnlySilentController::CInitOnlySilentController(CFwUpBaseApp& app, std::string caption)
    : CFwUpBaseController(app, std::move(caption))
{
    if (IsInitFailed()) {
        return;
    }
    const CFwUpBaseFwInfo* first = GetFirstFwInfo();
    if (first && first->m_bDeviceId && m_pScsi) {
        uint32_t drive = m_pScsi->FindRecorder(first->m_wId);
        // Index 0 becomes "A:" and 4 becomes "E:"; a missing or out-of-range answer leaves the
        // drive empty.
        if (drive != kNoDrive && drive <= kLastDriveIndex) {
            m_strTargetDrive = std::string(1, static_cast<char>('A' + drive)) + ":";
        }
    }
    m_bWizardNeeded = (first && !first->m_bDeviceId) ? 1 : 0;
}
