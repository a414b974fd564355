#include "app/CFwUpBaseSilent.h"

#include "app/CFwUpBaseApp.h"
#include "ui/FormatGlossText.h"
#include "app/IsModelAccepted.h"
#include "device/CScsiCommand.h"
#include "package/CFwUpBaseFwInfo.h"
#include "platform/IMessageLoop.h"
#include "platform/IProgressView.h"
#include "platform/IStopRequest.h"
#include "platform/IViewFactory.h"
#include "system/HotplugWarningCloser.h"
#include "update/CUpdateProgress.h"

#include <array>
#include <vector>

namespace {

constexpr uint32_t kNoDrive = 0xFFFF;
// Status record byte 6 = 3: the recorder has to restart before it can be
// updated.
constexpr size_t kStatusRestartByte = 6;
constexpr uint8_t kStatusNeedsRestart = 3;

std::string DriveString(uint32_t drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

} // namespace

CFwUpBaseSilent::CFwUpBaseSilent(CFwUpBaseApp& app, std::string caption, kfw::IViewFactory& views)
    : CFwUpBaseController(app, std::move(caption)), m_views(views) {
    if (IsInitFailed())
        return;
    if (SilentDetect())
        return; // m_bWizardNeeded tells whether the update ran
    m_bWizardNeeded = 0;
    const CFwUpBaseFwInfo* first = GetFirstFwInfo();
    if (first && first->m_bDeviceId == 0)
        m_bWizardNeeded = 1;
}

CFwUpBaseSilent::~CFwUpBaseSilent() = default;

bool CFwUpBaseSilent::SilentDetect() {
    const CFwUpBaseFwInfo* entry = GetFirstFwInfo();
    // Product-ID recorders are the wizard's to find.
    if (!entry || entry->m_bDeviceId == 0)
        return false;
    const uint32_t drive = m_pScsi ? m_pScsi->FindRecorder(entry->m_wId) : kNoDrive;
    if (drive == kNoDrive || drive > 25)
        return false;
    m_strTargetDrive = DriveString(drive);
    return SilentEvaluate(drive, *entry);
}

bool CFwUpBaseSilent::SilentEvaluate(uint32_t drive, const CFwUpBaseFwInfo& entry) {
    std::string version;
    std::string second;
    m_pScsi->ReadFirmwareVersion(drive, version, second);
    ParseVersion(version, m_deviceVersion);
    std::string model;
    m_pScsi->ReadModelName(drive, model);
    m_strDeviceModel = ModelFromAnswer(model);

    std::vector<std::string> models;
    entry.GetTargetModels(models);
    if (!IsModelAccepted(models, m_strDeviceModel))
        return false;

    // A record that cannot be read says nothing about a restart.
    std::array<uint8_t, 8> status{};
    if (m_pScsi->ReadStatusRecord(drive, status, sizeof status) && status[kStatusRestartByte] == kStatusNeedsRestart) {
        m_pScsi->RequestRestart(drive, 0);
        return true;
    }

    const bool factory = entry.m_bCustomer == 0;
    const bool contents = entry.m_bContents != 0;
    if (factory || contents || m_deviceVersion < entry.m_version)
        SilentUpdate();
    return true;
}

void CFwUpBaseSilent::SilentUpdate() {
    const std::string updateFolder = m_strTargetDrive + "\\System\\Update\\";
    const CFwUpBaseFwInfo* entry = GetFirstFwInfo();
    const std::string completion =
        FormatGlossText(m_strProgressDone, {entry ? entry->GetVersionText() : std::string()});

    // Asked to stop before anything reached the recorder: nothing more is done.
    if (kfw::IsStopRequested(m_app.GetPlatform().stop)) {
        m_bWizardNeeded = 0;
        return;
    }
    std::unique_ptr<kfw::IProgressView> view = m_views.CreateProgressView();
    std::unique_ptr<kfw::IMessageLoop> loop = m_views.CreateMessageLoop();
    // Without a window there is nobody to run the update under: nothing is
    // touched, and the run ends as a failed update.
    if (!view || !loop) {
        m_bWizardNeeded = 0;
        return;
    }
    {
        CUpdateProgress progress(m_app.GetPlatform(), *view, *loop, true);
        progress.SetErrorTexts(m_strMsgNoSpace, m_strMsgCannotStart, m_strMsgUpdateFailed, m_strMsgDisconnected);
        progress.SetTexts(m_strTitle, m_strProgressPrepare, m_strProgressUpdating, completion);
        progress.SetSingleTarget(m_strTargetDrive, &m_resourceData, updateFolder);
        progress.m_bRunWorker = 1;
        progress.DoModal();
        if (progress.GetResult() != 0) {
            // The recorder has just vanished without being stopped; the old
            // systems warn about that, and nobody is there to close it.
            const kfw::Platform& platform = m_app.GetPlatform();
            if (platform.libraries && platform.windows)
                HotplugWarningCloserThread({m_nOsKind, platform.clock, platform.libraries, platform.windows});
            m_nExitCode = 0;
        }
    }
    m_bWizardNeeded = 0;
}
