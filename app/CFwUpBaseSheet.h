#pragma once
#include "app/CFwUpBaseController.h"
#include "platform/IWizardWindow.h"
#include "ui/CWizard1Opening.h"
#include "ui/CWizard21Version.h"
#include "ui/CWizard22NotUpdate.h"
#include "ui/CWizard4UpdateEnd.h"
#include "ui/IWizardSheet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kfw {
class IViewFactory;
}

// The wizard: the controller of a run with pages. On top of the shared
// initialisation it finds the recorder (at start, and again after each
// volume arrival), offers the update on the page that fits, follows the
// recorder's removal back to the opening page, and runs the update in a
// worker thread when the user starts it.
//
// It reaches its window only through kfw::IWizardWindow; the window calls
// back through kfw::IWizardHandler on its own thread.
class CFwUpBaseSheet : public CFwUpBaseController, public kfw::IWizardHandler, public IWizardSheet {
public:
    // Detection's timer, started by a volume arrival.
    static constexpr uintptr_t kDetectTimer = 2;
    static constexpr uint32_t kDetectDelayMs = 300;

    // `views` makes the window, the progress dialog and the message boxes; it
    // must outlive the controller.
    CFwUpBaseSheet(CFwUpBaseApp& app, std::string caption, kfw::IViewFactory& views);
    ~CFwUpBaseSheet() override;

    // Runs the window until it closes (at once when it cannot be made).
    void DoModal();

    // kfw::IWizardHandler
    bool OnInitDialog() override;
    void OnSetActive(int index) override;
    void OnWizardNext() override;
    void OnCancel() override;
    bool OnSysCommandClose() override;
    void OnTimer(uintptr_t id) override;
    void OnDeviceChange(uintptr_t event, const kfw::DeviceTarget& target) override;

    // IWizardSheet
    kfw::IWizardWindow& Window() override { return *m_pWindow; }
    const CFwUpBaseFwInfo* GetFirstFwInfo() const override { return CFwUpBaseController::GetFirstFwInfo(); }
    std::string GetModelLine() const override { return m_strModelLine; }
    std::string GetConnectGuide() const override { return m_strConnectGuide; }
    std::string GetConfirm() const override { return m_strConfirm; }
    std::string GetNotRequired() const override { return m_strNotRequired; }
    std::string GetCompleted() const override { return m_strCompleted; }
    std::string GetStartButton() const override { return m_strStartButton; }
    std::string GetNextButton() const override { return m_strNextButton; }
    std::string GetCancelButton() const override { return m_strCancelButton; }
    std::string GetFinishButton() const override { return m_strFinishButton; }
    std::string GetRecorderName() const override { return m_strRecorderName; }
    std::string GetFixedModelLine() const override { return m_strFixedModelLine; }
    std::string GetContentsName() const override { return m_strContentsName; }
    std::string GetDeviceModel() const override { return m_strDeviceModel; }
    std::string GetDeviceVersionText() const override;
    bool HasNoCancelOption() const override;
    int GetNoCancelMode() const override;
    void SetClosePermitted(bool permitted) override { m_bClosePermitted = permitted ? 1 : 0; }
    void EnableCloseCommand(bool enabled) override;
    // Starts the update in the launcher thread; a second start is refused.
    void StartUpdate() override;
    // Leaves the empty completion marker in the temporary folder; a failure
    // is ignored.
    void WriteCompletionMarker() override;

    std::string GetTargetDrive() const { return m_strTargetDrive; }
    std::string GetSecondDrive() const { return m_strSecondDrive; }
    bool IsUpdateStarted() const { return m_bUpdateStarted.load() != 0; }
    bool IsExpectingDisconnect() const { return m_bExpectDisconnect.load() != 0; }
    // Waits for the worker threads started so far (launcher, notices).
    void JoinWorkers();

    // Detection and presence tracking.
    bool DetectRecorder();
    bool FindRecorderByDeviceId(const CFwUpBaseFwInfo& entry);
    bool EvaluateRecorder(uint32_t drive, const CFwUpBaseFwInfo& entry);
    bool FindRecorderByPid(const CFwUpBaseFwInfo& entry);
    void RegisterDeviceEvents();
    static uint32_t DisconnectNoticeThread(CFwUpBaseSheet* sheet);

    // The update.
    static uint32_t UpdateLauncherThread(CFwUpBaseSheet* sheet);
    bool UpdateByDeviceId();
    bool UpdateByPid();
    // True while another program uses the volume of `drive` (or it took 7 s
    // or more to open); with `retry` the lock is tried 20 times 500 ms apart.
    bool IsVolumeBusy(const std::string& drive, bool retry);

    const int m_nOpeningPage = 0;
    const int m_nVersionPage = 1;
    const int m_nNotUpdatePage = 2;
    const int m_nUpdateEndPage = 3;

    std::string m_strSecondDrive;
    std::atomic<int32_t> m_bUpdateStarted{0};
    // Read by the notice thread, so atomic as well.
    std::atomic<int32_t> m_bExpectDisconnect{0};
    std::atomic<int32_t> m_lUsbDeviceRemoved{0};
    std::atomic<int32_t> m_lVolumeRemoved{0};
    uintptr_t m_hUsbDeviceNotify = 0;
    uintptr_t m_hDiskNotify = 0;
    int32_t m_bClosePermitted = 1;

    CWizard1Opening m_pageOpening;
    CWizard21Version m_pageVersion;
    CWizard22NotUpdate m_pageNotUpdate;
    CWizard4UpdateEnd m_pageUpdateEnd;

private:
    CWizardPage* Page(int index);
    void SetActivePage(int index);
    void StartWorker(uint32_t (*procedure)(CFwUpBaseSheet*));
    void StartHotplugWarningCloser();

    kfw::IViewFactory& m_views;
    std::unique_ptr<kfw::IWizardWindow> m_pWindow;
    std::mutex m_workersMutex;
    std::vector<std::thread> m_workers;
};
