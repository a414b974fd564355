#pragma once
#include "package/CResourceData.h"
#include "package/FirmVersion.h"
#include "package/FwInfoList.h"
#include "platform/ILibraryLoader.h"
#include "platform/OsVersion.h"

#include <cstdint>
#include <memory>
#include <string>

class CFwUpBaseApp;
class CFwUpBaseFwInfo;
class CScsiCommand;

// What both controllers (wizard and silent) set up before they look for a
// recorder, and take down again when they end: the extracted package, the
// AutoPlay suppression, the system checks, the firmware entries, the texts
// and the device access. A failed check shows its message and leaves the
// controller inert (IsInitFailed).
class CFwUpBaseController {
public:
    // Runs the whole shared initialisation. The application object and its
    // ports must outlive the controller.
    CFwUpBaseController(CFwUpBaseApp& app, std::string caption);
    CFwUpBaseController(const CFwUpBaseController&) = delete;
    CFwUpBaseController& operator=(const CFwUpBaseController&) = delete;
    virtual ~CFwUpBaseController();

    // Operating-system class: 0 other, 1 Me, 2 2000, 3 XP, 4 Server 2003,
    // 5 Vista and later.
    static uint16_t OsKindFromVersion(kfw::OsVersion version);

    bool IsInitFailed() const { return m_bInitFailed != 0; }
    uint16_t GetOsKind() const { return m_nOsKind; }
    const std::string& GetCaption() const { return m_strCaption; }
    // The first firmware entry, or null when there is none.
    const CFwUpBaseFwInfo* GetFirstFwInfo() const;
    const FwInfoList& GetFwInfos() const { return m_fwInfos; }
    CScsiCommand* GetScsi() const { return m_pScsi.get(); }
    bool HasAutoPlayCancelLib() const { return m_hAutoPlayCancelLib != nullptr; }

    std::string GetTitle() const { return m_strTitle; }
    std::string GetModelLine() const { return m_strModelLine; }
    std::string GetConnectGuide() const { return m_strConnectGuide; }
    std::string GetConfirm() const { return m_strConfirm; }
    std::string GetNotRequired() const { return m_strNotRequired; }
    std::string GetCompleted() const { return m_strCompleted; }
    std::string GetStartButton() const { return m_strStartButton; }
    std::string GetNextButton() const { return m_strNextButton; }
    std::string GetCancelButton() const { return m_strCancelButton; }
    std::string GetFinishButton() const { return m_strFinishButton; }
    std::string GetRecorderName() const { return m_strRecorderName; }
    std::string GetFixedModelLine() const { return m_strFixedModelLine; }
    std::string GetContentsName() const { return m_strContentsName; }
    std::string GetProgressPrepare() const { return m_strProgressPrepare; }
    std::string GetProgressUpdating() const { return m_strProgressUpdating; }
    std::string GetProgressDone() const { return m_strProgressDone; }
    std::string GetMsgNotAdmin() const { return m_strMsgNotAdmin; }
    std::string GetMsgDisconnected() const { return m_strMsgDisconnected; }
    std::string GetMsgOsUnsupported() const { return m_strMsgOsUnsupported; }
    std::string GetMsgCannotStart() const { return m_strMsgCannotStart; }
    std::string GetMsgUpdateFailed() const { return m_strMsgUpdateFailed; }
    std::string GetMsgNoSpace() const { return m_strMsgNoSpace; }
    std::string GetMsgBusy() const { return m_strMsgBusy; }

protected:
    // A modal box with OK, captioned with the application name.
    void ShowError(const std::string& text);

    CFwUpBaseApp& m_app;
    std::string m_strCaption;

    CResourceData m_resourceData;

    std::string m_strTitle;
    std::string m_strModelLine;
    std::string m_strConnectGuide;
    std::string m_strConfirm;
    std::string m_strNotRequired;
    std::string m_strCompleted;
    std::string m_strStartButton;
    std::string m_strNextButton;
    std::string m_strCancelButton;
    std::string m_strFinishButton;
    std::string m_strRecorderName;
    std::string m_strFixedModelLine;
    std::string m_strContentsName;
    std::string m_strProgressPrepare;
    std::string m_strProgressUpdating;
    std::string m_strProgressDone;
    std::string m_strMsgNotAdmin;
    std::string m_strMsgDisconnected;
    std::string m_strMsgOsUnsupported;
    std::string m_strMsgCannotStart;
    std::string m_strMsgUpdateFailed;
    std::string m_strMsgNoSpace;
    std::string m_strMsgBusy;

    int32_t m_bInitFailed = 0;
    std::unique_ptr<CScsiCommand> m_pScsi;
    FIRM_VERSION m_deviceVersion;
    std::string m_strDeviceModel;
    FwInfoList m_fwInfos;
    std::string m_strTargetDrive;
    std::unique_ptr<kfw::ILibrary> m_hAutoPlayCancelLib;
    uint16_t m_nOsKind = 0;

private:
    void Initialize();
    void StartAutoPlaySuppression();
    void StopAutoPlaySuppression();
    void LoadTexts();
};
