#include "app/CFwUpBaseController.h"

#include "app/CFwUpBaseApp.h"
#include "app/TextIds.h"
#include "device/CScsiCommand.h"
#include "package/CFwUpBaseFwInfo.h"
#include "platform/IMessageBox.h"
#include "platform/IStopRequest.h"
#include "platform/ISystemInfo.h"
#include "platform/Platform.h"
#include "system/AppIdRegistration.h"
#include "ui/CGetGlossString.h"

#include <utility>

namespace {

using AutoPlayEntry = int (*)();

} // namespace

CFwUpBaseController::CFwUpBaseController(CFwUpBaseApp& app, std::string caption)
    : m_app(app),
      m_strCaption(std::move(caption)),
      m_resourceData(*app.GetPlatform().files, *app.GetPlatform().resources, *app.GetPlatform().messages,
                     app.GetOsVersion(), app.GetApplicationName()) {
    m_resourceData.SetStopRequest(app.GetPlatform().stop);
    Initialize();
    // A stop request during start-up ends the run here; the destructor undoes
    // what start-up did.
    if (kfw::IsStopRequested(app.GetPlatform().stop))
        m_bInitFailed = 1;
}

CFwUpBaseController::~CFwUpBaseController() {
    // The library file can only go once it is unloaded, so the suppression
    // ends before the extracted files are removed.
    StopAutoPlaySuppression();
    const kfw::Platform& platform = m_app.GetPlatform();
    if (m_nOsKind >= 5 && platform.registry) {
        UnregisterAppId(*platform.registry, platform.system->GetExecutableName());
    }
    m_resourceData.Cleanup();
    m_pScsi.reset();
    m_fwInfos.clear();
}

uint16_t CFwUpBaseController::OsKindFromVersion(kfw::OsVersion version) {
    if (version.major == 4 && version.minor == 90) {
        return 1;
    }
    if (version.major == 5) {
        switch (version.minor) {
        case 0: return 2;
        case 1: return 3;
        case 2: return 4;
        default: return 0;
        }
    }
    if (version.major >= 6) {
        return 5;
    }
    return 0;
}

const CFwUpBaseFwInfo* CFwUpBaseController::GetFirstFwInfo() const {
    return m_fwInfos.empty() ? nullptr : m_fwInfos.front().get();
}

void CFwUpBaseController::Initialize() {
    const kfw::Platform& platform = m_app.GetPlatform();

    // Extract has shown its own message when it fails.
    if (!m_resourceData.Extract() || kfw::IsStopRequested(platform.stop)) {
        m_bInitFailed = 1;
        return;
    }

    m_nOsKind = OsKindFromVersion(platform.system->GetVersion());

    if (m_nOsKind >= 3) {
        // The shell of newer systems reaches the suppression object only
        // through the application identity, so it has to exist first.
        if (m_nOsKind >= 5 && platform.registry) {
            RegisterAppId(*platform.registry, platform.system->GetExecutableName());
        }
        StartAutoPlaySuppression();
    }
    if (kfw::IsStopRequested(platform.stop)) {
        m_bInitFailed = 1;
        return;
    }

    if (!m_app.IsOsSupported()) {
        m_bInitFailed = 1;
        LoadTexts();
        ShowError(m_strMsgOsUnsupported);
        return;
    }

    LoadFirmwareEntries(*platform.files, m_resourceData.GetIniPath(), m_fwInfos);

    // Texts come first so that the administrator message is in the user's
    // language.
    LoadTexts();

    if (!m_app.IsUserAdministrator()) {
        ShowError(m_strMsgNotAdmin);
        m_bInitFailed = 1;
        return;
    }

    m_pScsi = std::make_unique<CScsiCommand>(platform);
}

void CFwUpBaseController::StartAutoPlaySuppression() {
    // A library that is missing (older systems get none) or lacks the entry
    // is simply done without.
    m_hAutoPlayCancelLib = m_app.GetPlatform().libraries->Load(m_resourceData.GetCancelDllPath());
    if (!m_hAutoPlayCancelLib) {
        return;
    }
    auto start = reinterpret_cast<AutoPlayEntry>(m_hAutoPlayCancelLib->Resolve("StartAutoPlayCancel2"));
    if (start) {
        start();
    }
}

void CFwUpBaseController::StopAutoPlaySuppression() {
    if (!m_hAutoPlayCancelLib) {
        return;
    }
    auto stop = reinterpret_cast<AutoPlayEntry>(m_hAutoPlayCancelLib->Resolve("StopAutoPlayCancel"));
    if (stop) {
        stop();
    }
    m_hAutoPlayCancelLib.reset();
}

void CFwUpBaseController::LoadTexts() {
    const kfw::Platform& platform = m_app.GetPlatform();
    CGetGlossString gloss(*platform.libraries, *platform.system);
    gloss.Load(m_resourceData.GetGlossDllPath());

    // The three page texts that differ between firmware, contents and
    // product-ID packages follow the first entry; without an entry the
    // contents texts are the neutral choice.
    const CFwUpBaseFwInfo* first = GetFirstFwInfo();
    uint16_t connectGuide = TextId::kConnectGuideContents;
    uint16_t confirm = TextId::kConfirmContents;
    uint16_t completed = TextId::kCompletedContents;
    if (first && !first->m_bDeviceId) {
        connectGuide = TextId::kConnectGuidePid;
        confirm = TextId::kConfirmPid;
        completed = TextId::kCompletedPid;
    } else if (first && !first->m_bContents) {
        connectGuide = TextId::kConnectGuideFirmware;
        confirm = TextId::kConfirmFirmware;
        completed = TextId::kCompletedFirmware;
    }

    const std::pair<std::string CFwUpBaseController::*, uint16_t> slots[] = {
        {&CFwUpBaseController::m_strTitle, TextId::kTitle},
        {&CFwUpBaseController::m_strModelLine, TextId::kModelLine},
        {&CFwUpBaseController::m_strConnectGuide, connectGuide},
        {&CFwUpBaseController::m_strConfirm, confirm},
        {&CFwUpBaseController::m_strNotRequired, TextId::kNotRequired},
        {&CFwUpBaseController::m_strCompleted, completed},
        {&CFwUpBaseController::m_strStartButton, TextId::kStartButton},
        {&CFwUpBaseController::m_strNextButton, TextId::kNextButton},
        {&CFwUpBaseController::m_strCancelButton, TextId::kCancelButton},
        {&CFwUpBaseController::m_strFinishButton, TextId::kFinishButton},
        {&CFwUpBaseController::m_strRecorderName, TextId::kRecorderName},
        {&CFwUpBaseController::m_strFixedModelLine, TextId::kFixedModelLine},
        {&CFwUpBaseController::m_strContentsName, TextId::kContentsName},
        {&CFwUpBaseController::m_strProgressPrepare, TextId::kProgressPrepare},
        {&CFwUpBaseController::m_strProgressUpdating, TextId::kProgressUpdating},
        {&CFwUpBaseController::m_strProgressDone, TextId::kProgressDone},
        {&CFwUpBaseController::m_strMsgNotAdmin, TextId::kMsgNotAdmin},
        {&CFwUpBaseController::m_strMsgDisconnected, TextId::kMsgDisconnected},
        {&CFwUpBaseController::m_strMsgOsUnsupported, TextId::kMsgOsUnsupported},
        {&CFwUpBaseController::m_strMsgCannotStart, TextId::kMsgCannotStart},
        {&CFwUpBaseController::m_strMsgUpdateFailed, TextId::kMsgUpdateFailed},
        {&CFwUpBaseController::m_strMsgNoSpace, TextId::kMsgNoSpace},
        {&CFwUpBaseController::m_strMsgBusy, TextId::kMsgBusy},
    };
    for (const auto& [slot, id] : slots) {
        this->*slot = gloss.GetString(id);
    }
    // The accessor unloads the glossary library when it goes.
}

void CFwUpBaseController::ShowError(const std::string& text) {
    m_app.GetPlatform().messages->Show(m_app.GetApplicationName(), text, kfw::MessageIcon::Error);
}
