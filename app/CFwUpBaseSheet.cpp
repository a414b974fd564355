#include "app/CFwUpBaseSheet.h"

#include "app/CFwUpBaseApp.h"
#include "app/IsModelAccepted.h"
#include "device/CGetUsbVendorProductId.h"
#include "device/CScsiCommand.h"
#include "package/CFwUpBaseFwInfo.h"
#include "platform/IClock.h"
#include "platform/IFileSystem.h"
#include "platform/IMessageBox.h"
#include "platform/IMessageLoop.h"
#include "platform/IProgressView.h"
#include "platform/IViewFactory.h"
#include "platform/IVolumeControl.h"
#include "system/HotplugWarningCloser.h"
#include "update/CUpdateFirmwarePID.h"
#include "update/CUpdateProgress.h"

#include <array>

namespace {

constexpr uint32_t kNoDrive = 0xFFFF;
constexpr uint32_t kLastDrive = 25;
// Status record byte 6 = 3: the recorder has to restart before it can be
// updated.
constexpr size_t kStatusRestartByte = 6;
constexpr uint8_t kStatusNeedsRestart = 3;
constexpr uint16_t kRecorderVendorId = 0x2C7D;
// The volume test before a product-ID recorder is ejected.
constexpr uint64_t kSlowVolumeOpenMs = 7000;
constexpr int kVolumeLockAttempts = 20;
constexpr uint32_t kVolumeLockRetryMs = 500;

std::string DriveString(uint32_t drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

std::string UpdateFolder(const std::string& drive) {
    return drive.empty() ? std::string() : drive + "\\System\\Update\\";
}

} // namespace

CFwUpBaseSheet::CFwUpBaseSheet(CFwUpBaseApp& app, std::string caption, kfw::IViewFactory& views)
    : CFwUpBaseController(app, std::move(caption)),
      m_pageOpening(*this, *app.GetPlatform().resources),
      m_pageVersion(*this, *app.GetPlatform().resources),
      m_pageNotUpdate(*this, *app.GetPlatform().resources),
      m_pageUpdateEnd(*this, *app.GetPlatform().resources),
      m_views(views) {
    // Also an inert controller gets its window: the user closes it.
    m_pWindow = m_views.CreateWizardWindow(app.GetPlatform().deviceEvents);
    if (IsInitFailed() || !m_pWindow)
        return;
    DetectRecorder();
}

CFwUpBaseSheet::~CFwUpBaseSheet() {
    // A disconnect notice may still be open; nobody is left to read it.
    if (m_pWindow)
        m_pWindow->CloseOpenMessageBoxes();
    JoinWorkers();
    if (m_pWindow) {
        if (m_hUsbDeviceNotify != 0)
            m_pWindow->UnregisterDeviceNotification(m_hUsbDeviceNotify);
        if (m_hDiskNotify != 0)
            m_pWindow->UnregisterDeviceNotification(m_hDiskNotify);
    }
    m_hUsbDeviceNotify = 0;
    m_hDiskNotify = 0;
}

void CFwUpBaseSheet::DoModal() {
    if (m_pWindow)
        m_pWindow->DoModal(*this);
}

void CFwUpBaseSheet::JoinWorkers() {
    // A worker may start another one (the launcher starts the hot-plug
    // closer), so take them out until none is left.
    for (;;) {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(m_workersMutex);
            workers.swap(m_workers);
        }
        if (workers.empty())
            return;
        for (std::thread& worker : workers) {
            if (worker.joinable())
                worker.join();
        }
    }
}

void CFwUpBaseSheet::StartWorker(uint32_t (*procedure)(CFwUpBaseSheet*)) {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    m_workers.emplace_back(procedure, this);
}

void CFwUpBaseSheet::StartHotplugWarningCloser() {
    const kfw::Platform& platform = m_app.GetPlatform();
    if (!platform.libraries || !platform.windows)
        return;
    const HotplugCloserContext context{m_nOsKind, platform.clock, platform.libraries, platform.windows};
    std::lock_guard<std::mutex> lock(m_workersMutex);
    m_workers.emplace_back([context] { HotplugWarningCloserThread(context); });
}

CWizardPage* CFwUpBaseSheet::Page(int index) {
    switch (index) {
    case 0: return &m_pageOpening;
    case 1: return &m_pageVersion;
    case 2: return &m_pageNotUpdate;
    case 3: return &m_pageUpdateEnd;
    default: return nullptr;
    }
}

void CFwUpBaseSheet::SetActivePage(int index) {
    if (m_pWindow)
        m_pWindow->SetActivePage(index);
}

std::string CFwUpBaseSheet::GetDeviceVersionText() const { return FormatVersion(m_deviceVersion); }

bool CFwUpBaseSheet::HasNoCancelOption() const { return m_app.HasNoCancelOption(); }

int CFwUpBaseSheet::GetNoCancelMode() const { return m_app.GetNoCancelMode(); }

void CFwUpBaseSheet::EnableCloseCommand(bool enabled) { m_pWindow->EnableCloseCommand(enabled); }

// --- window ---------------------------------------------------------------

bool CFwUpBaseSheet::OnInitDialog() {
    if (IsInitFailed())
        return false;
    m_pWindow->SetCaption(m_strTitle);
    m_pWindow->HideBackButton();
    RegisterDeviceEvents();
    return true;
}

void CFwUpBaseSheet::OnSetActive(int index) {
    if (CWizardPage* page = Page(index))
        page->OnSetActive();
}

void CFwUpBaseSheet::OnWizardNext() {
    if (CWizardPage* page = Page(m_pWindow->GetActivePage()))
        page->OnWizardNext();
}

void CFwUpBaseSheet::OnCancel() {
    if (IsInitFailed())
        return;
    if (CWizardPage* page = Page(m_pWindow->GetActivePage()))
        page->OnCancel();
}

bool CFwUpBaseSheet::OnSysCommandClose() { return m_bClosePermitted != 0; }

// --- detection ------------------------------------------------------------

bool CFwUpBaseSheet::DetectRecorder() {
    const CFwUpBaseFwInfo* entry = GetFirstFwInfo();
    if (!entry)
        return false;
    if (entry->m_bDeviceId)
        return FindRecorderByDeviceId(*entry);
    if (!FindRecorderByPid(*entry))
        return false;
    m_bExpectDisconnect = 0;
    if (m_strTargetDrive.empty())
        return false;
    SetActivePage(m_nVersionPage);
    return true;
}

bool CFwUpBaseSheet::FindRecorderByDeviceId(const CFwUpBaseFwInfo& entry) {
    // Without a transport the search leaves both as they are.
    uint32_t first = kNoDrive;
    uint32_t second = kNoDrive;
    if (m_pScsi)
        m_pScsi->FindRecorderPair(entry.m_wId, first, second);
    if (first == kNoDrive || first > kLastDrive)
        return false;
    if (!EvaluateRecorder(first, entry))
        return false;
    m_strTargetDrive = DriveString(first);
    m_strSecondDrive = second == kNoDrive || second > kLastDrive ? std::string() : DriveString(second);
    return true;
}

bool CFwUpBaseSheet::EvaluateRecorder(uint32_t drive, const CFwUpBaseFwInfo& entry) {
    m_bExpectDisconnect = 0;

    std::string version;
    std::string secondVersion;
    m_pScsi->ReadFirmwareVersion(drive, version, secondVersion);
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
        m_bExpectDisconnect = 1;
        return true;
    }

    int page = m_nNotUpdatePage;
    if (entry.m_bCustomer == 0 || entry.m_bContents != 0) {
        page = m_nVersionPage;
    } else if (GetNoCancelMode() == 1 || GetNoCancelMode() == 2) {
        if (!(entry.m_version < m_deviceVersion))
            page = m_nVersionPage;
    } else if (m_deviceVersion < entry.m_version) {
        page = m_nVersionPage;
    }
    SetActivePage(page);
    return true;
}

bool CFwUpBaseSheet::FindRecorderByPid(const CFwUpBaseFwInfo& entry) {
    m_strTargetDrive.clear();
    m_strSecondDrive.clear();
    const kfw::Platform& platform = m_app.GetPlatform();
    if (!platform.usb)
        return false;
    const uint32_t drives = platform.files->GetLogicalDrives();
    if (drives == 0)
        return false;
    for (uint32_t index = 2; index <= kLastDrive; ++index) {
        if ((drives & (1u << index)) == 0)
            continue;
        const std::string drive = DriveString(index);
        const kfw::DriveType type = platform.files->GetDriveType(drive + "\\");
        if (type != kfw::DriveType::Removable && type != kfw::DriveType::Fixed)
            continue;
        CGetUsbVendorProductId ids(*platform.usb, *platform.files, drive);
        if (ids.GetVendorId() == kRecorderVendorId && ids.GetProductId() == entry.m_wId) {
            m_strTargetDrive = drive;
            break;
        }
    }
    return !m_strTargetDrive.empty();
}

void CFwUpBaseSheet::RegisterDeviceEvents() {
    m_hUsbDeviceNotify = m_pWindow->RegisterDeviceNotification(kfw::DeviceInterfaceClass::UsbDevice);
    m_hDiskNotify = m_pWindow->RegisterDeviceNotification(kfw::DeviceInterfaceClass::Disk);
}

void CFwUpBaseSheet::OnDeviceChange(uintptr_t event, const kfw::DeviceTarget& target) {
    // Once the update runs, the recorder comes and goes on its own.
    if (m_bUpdateStarted.load() != 0)
        return;

    if (event == kfw::kDeviceArrival) {
        // Detection runs once the arrivals have settled: every arrival
        // restarts the wait.
        if (target.kind == kfw::DeviceTargetKind::Volume && m_strTargetDrive.empty())
            m_pWindow->SetTimer(kDetectTimer, kDetectDelayMs);
        return;
    }
    if (event != kfw::kDeviceRemoveComplete)
        return;

    if (target.kind == kfw::DeviceTargetKind::Volume) {
        const uint32_t targetIndex =
            m_strTargetDrive.empty() ? kNoDrive : static_cast<uint32_t>(m_strTargetDrive[0] - 'A');
        const CFwUpBaseFwInfo* entry = GetFirstFwInfo();
        for (uint32_t index = 0; index <= kLastDrive; ++index) {
            if ((target.unitMask & (1u << index)) == 0 || m_strTargetDrive.empty() || !m_pScsi)
                continue;
            if (m_pScsi->IsSameDrive(index, targetIndex, entry ? entry->m_wId : 0))
                m_lVolumeRemoved.exchange(1);
        }
    } else if (target.kind == kfw::DeviceTargetKind::DeviceInterface &&
               target.interfaceClass == kfw::DeviceInterfaceClass::UsbDevice && !m_strTargetDrive.empty()) {
        m_lUsbDeviceRemoved.exchange(1);
    }

    // Both flags are tested without changing them: the notice thread or the
    // next detection clears them.
    int32_t usbSet = 1;
    int32_t volumeSet = 1;
    if (m_lUsbDeviceRemoved.compare_exchange_strong(usbSet, 1) &&
        m_lVolumeRemoved.compare_exchange_strong(volumeSet, 1)) {
        m_strTargetDrive.clear();
        m_strSecondDrive.clear();
        SetActivePage(m_nOpeningPage);
        StartHotplugWarningCloser();
        StartWorker(&CFwUpBaseSheet::DisconnectNoticeThread);
    }
}

void CFwUpBaseSheet::OnTimer(uintptr_t id) {
    if (id != kDetectTimer)
        return;
    // It fires once per start, whatever detection finds.
    m_pWindow->KillTimer(kDetectTimer);
    if (!DetectRecorder())
        return;
    m_lUsbDeviceRemoved.exchange(0);
    m_lVolumeRemoved.exchange(0);
    if (m_pWindow->HasOpenMessageBox())
        m_pWindow->CloseOpenMessageBoxes();
    for (int index = m_nOpeningPage; index <= m_nUpdateEndPage; ++index) Page(index)->RefreshTexts();
}

uint32_t CFwUpBaseSheet::DisconnectNoticeThread(CFwUpBaseSheet* sheet) {
    if (sheet->m_pWindow->HasOpenMessageBox())
        return 1;
    if (sheet->m_bExpectDisconnect.load() != 0)
        return 1;
    if (sheet->m_lUsbDeviceRemoved.exchange(0) == 0)
        return 1;
    if (sheet->m_lVolumeRemoved.exchange(0) == 0)
        return 1;
    sheet->m_app.GetPlatform().messages->Show(sheet->m_app.GetApplicationName(), sheet->m_strMsgDisconnected,
                                              kfw::MessageIcon::None);
    return 1;
}

// --- the update -----------------------------------------------------------

void CFwUpBaseSheet::StartUpdate() {
    // Enter pressed twice before the launcher has disabled the button must
    // not start a second update.
    int32_t notStarted = 0;
    if (!m_bUpdateStarted.compare_exchange_strong(notStarted, 1))
        return;
    // The way out closes now, on the window's thread, not only once the
    // launcher gets to it: a Cancel already queued behind Start (a script's
    // end of input, a second key) must not end the wizard under a starting
    // update.
    m_pWindow->EnableButton(kfw::WizardButton::Next, false);
    m_pWindow->EnableButton(kfw::WizardButton::Cancel, false);
    m_pWindow->EnableCloseCommand(false);
    StartWorker(&CFwUpBaseSheet::UpdateLauncherThread);
}

uint32_t CFwUpBaseSheet::UpdateLauncherThread(CFwUpBaseSheet* sheet) {
    kfw::IWizardWindow& window = *sheet->m_pWindow;
    auto enableLeaving = [&window](bool enabled) {
        window.EnableButton(kfw::WizardButton::Next, enabled);
        window.EnableButton(kfw::WizardButton::Cancel, enabled);
        window.EnableCloseCommand(enabled);
    };

    window.Send([&] { enableLeaving(false); });
    const CFwUpBaseFwInfo* entry = sheet->GetFirstFwInfo();
    bool updated = false;
    if (entry)
        updated = entry->m_bDeviceId ? sheet->UpdateByDeviceId() : sheet->UpdateByPid();

    if (updated && sheet->GetNoCancelMode() != 1) {
        // The buttons come back together with the final page, in one step on
        // the window's thread, so that nothing (a queued Cancel) can act on
        // the version page's buttons in between.
        window.Send([&] {
            enableLeaving(true);
            window.SetActivePage(sheet->m_nUpdateEndPage);
        });
        return 1;
    }
    window.Send([&] { enableLeaving(true); });
    if (updated)
        sheet->WriteCompletionMarker();
    // After a failure the update procedure has shown what went wrong.
    window.PostClose();
    return 1;
}

bool CFwUpBaseSheet::UpdateByDeviceId() {
    const std::string firstFolder = UpdateFolder(m_strTargetDrive);
    const std::string secondFolder = UpdateFolder(m_strSecondDrive);
    int32_t result = 0;
    // The dialog is a window like the wizard's: it runs on the window's
    // thread, and this thread waits for it.
    m_pWindow->Send([&] {
        std::unique_ptr<kfw::IProgressView> view = m_views.CreateProgressView();
        std::unique_ptr<kfw::IMessageLoop> loop = m_views.CreateMessageLoop();
        if (!view || !loop)
            return;
        CUpdateProgress progress(m_app.GetPlatform(), *view, *loop, false);
        progress.m_bRunWorker = 1;
        progress.SetErrorTexts(m_strMsgNoSpace, m_strMsgCannotStart, m_strMsgUpdateFailed, m_strMsgDisconnected);
        progress.SetTexts(m_strTitle, m_strProgressPrepare, m_strProgressUpdating, std::string());
        progress.SetTargets(m_strTargetDrive, m_strSecondDrive, &m_resourceData, firstFolder, secondFolder);
        progress.DoModal();
        result = progress.GetResult();
    });
    if (result != 0)
        StartHotplugWarningCloser();
    return result != 0;
}

bool CFwUpBaseSheet::UpdateByPid() {
    const kfw::Platform& platform = m_app.GetPlatform();
    bool updated = false;
    // The engine's progress window is a window like the wizard's: the whole
    // copy runs on the window's thread, and this thread waits for it.
    m_pWindow->Send([&] {
        CUpdateFirmwarePID engine(platform, m_views, m_resourceData);
        engine.SetMessages(m_strMsgNoSpace, m_strMsgCannotStart, m_strMsgUpdateFailed, m_strMsgDisconnected);
        engine.SetProgressTexts(m_strTitle, m_strProgressPrepare, m_strProgressUpdating);
        engine.SetDestFolder(UpdateFolder(m_strTargetDrive));
        engine.OpenProgress(m_strProgressPrepare);
        const bool extracted =
            m_resourceData.ExtractContents(true, &CUpdateFirmwarePID::ExtractProgressProc, &engine) == 0;
        std::vector<UPDATE_FILE_INFO> files;
        m_resourceData.GetUpdateFileList(&files);
        if (extracted)
            updated = engine.UpdateFiles(files) != 0;
        if (!updated)
            engine.RemoveFiles(files);
        engine.CloseProgress();
    });
    if (!updated)
        return false;

    // The recorder applies its update folder once it is off the bus: it must
    // go now, but not while another program still uses the volume.
    CGetUsbVendorProductId device(*platform.usb, *platform.files, platform.volumes);
    if (IsVolumeBusy(m_strTargetDrive, true) || !device.Eject(m_strTargetDrive)) {
        ShowError(m_strMsgBusy);
        return false;
    }
    return true;
}

bool CFwUpBaseSheet::IsVolumeBusy(const std::string& drive, bool retry) {
    const kfw::Platform& platform = m_app.GetPlatform();
    if (platform.volumes == nullptr || drive.empty())
        return false;
    const uint64_t openStart = platform.clock->TickCount();
    std::unique_ptr<kfw::IVolumeHandle> volume = platform.volumes->Open(drive);
    const uint64_t openMs = platform.clock->TickCount() - openStart;
    if (!volume)
        return false;
    // A volume that takes this long to open is in heavy use even when it can
    // be locked in the end.
    const bool slowOpen = openMs >= kSlowVolumeOpenMs;
    for (int attempt = 0; attempt < kVolumeLockAttempts; ++attempt) {
        if (volume->Lock()) {
            volume->Unlock();
            return slowOpen;
        }
        if (!retry)
            return true;
        platform.clock->Sleep(kVolumeLockRetryMs);
    }
    return true;
}

void CFwUpBaseSheet::WriteCompletionMarker() {
    const std::string path = m_resourceData.GetCompleteCheckPath();
    if (path.empty())
        return;
    std::unique_ptr<kfw::IWritableFile> marker = m_app.GetPlatform().files->CreateFile(path);
    if (marker)
        marker->Close();
}
