#include "update/CUpdateFirmwarePID.h"

#include "package/CResourceData.h"
#include "platform/ApplicationName.h"
#include "platform/IClock.h"
#include "platform/IFileSystem.h"
#include "platform/IMessageBox.h"
#include "platform/IMessageLoop.h"
#include "platform/IProgressView.h"
#include "platform/ISystemInfo.h"
#include "platform/IViewFactory.h"
#include "platform/Platform.h"
#include "update/CUpdateProgress.h"

#include <algorithm>

namespace {

constexpr uint32_t kMinimumPerFileMs = 200;
// The recorder's own writes settle after the last file: the window is kept
// alive for the first part, the second is a plain wait.
constexpr uint32_t kPumpAfterLastFileMs = 2000;
constexpr uint32_t kWaitAfterLastFileMs = 2200;
constexpr size_t kRootLength = 3; // "E:\"

std::string WithBackslash(const std::string& folder) {
    if (!folder.empty() && folder.back() == '\\')
        return folder;
    return folder + "\\";
}

// A bare drive ("E:") means its root directory for the space query.
std::string SpaceQueryPath(const std::string& folder) {
    if (folder.size() == 2 && folder[1] == ':')
        return folder + "\\";
    return folder;
}

} // namespace

CUpdateFirmwarePID::CUpdateFirmwarePID(const kfw::Platform& platform, kfw::IViewFactory& views, CResourceData& folders)
    : m_clock(*platform.clock),
      m_files(*platform.files),
      m_platform(platform),
      m_views(views),
      m_folders(folders),
      m_pLoop(views.CreateMessageLoop()) {}

CUpdateFirmwarePID::~CUpdateFirmwarePID() { CloseProgress(); }

void CUpdateFirmwarePID::SetMessages(const std::string& noSpace, const std::string& cannotStart,
                                     const std::string& failed, const std::string& disconnected) {
    m_strErrNoSpace = noSpace;
    m_strErrCannotStart = cannotStart;
    m_strErrFailed = failed;
    m_strErrDisconnected = disconnected;
}

void CUpdateFirmwarePID::SetProgressTexts(const std::string& caption, const std::string& status,
                                          const std::string& updating) {
    if (caption.empty())
        return;
    m_strProgressCaption = caption;
    m_strProgressStatus = status;
    m_strProgressUpdating = updating;
}

void CUpdateFirmwarePID::SetDestFolder(const std::string& folder) { m_strDestFolder = folder; }

void CUpdateFirmwarePID::OpenProgress(const std::string& status) {
    if (m_strProgressCaption.empty() || m_pProgress || !m_pLoop)
        return;
    m_pView = m_views.CreateProgressView();
    if (!m_pView)
        return;
    auto progress = std::make_unique<CUpdateProgress>(m_platform, *m_pView, *m_pLoop, false);
    // A window that cannot be made leaves the update without one, as with an
    // empty caption.
    if (!progress->CreateModeless(m_strProgressCaption)) {
        m_pView.reset();
        return;
    }
    progress->SetStatusText(status);
    m_pProgress = std::move(progress);
}

void CUpdateFirmwarePID::CloseProgress() {
    if (!m_pProgress)
        return;
    m_pProgress->DestroyWindow();
    m_pProgress.reset();
    m_pView.reset();
}

void CUpdateFirmwarePID::SetPercent(uint64_t percent) {
    if (m_pProgress)
        m_pProgress->SetPercent(static_cast<int>(std::min<uint64_t>(percent, 100)));
}

void CUpdateFirmwarePID::ExtractProgressProc(uint32_t done, uint32_t total, void* context) {
    auto* engine = static_cast<CUpdateFirmwarePID*>(context);
    if (engine == nullptr || total == 0)
        return;
    engine->SetPercent(uint64_t{done} * 30 / total);
}

bool CUpdateFirmwarePID::CopyProgressRoutine(uint64_t transferred, const COPY_CONTEXT* context) {
    if (context == nullptr || context->pEngine == nullptr)
        return true;
    // A list whose sizes add up to 0 has no proportion to show.
    if (context->qwTotal != 0)
        context->pEngine->SetPercent(30 + (context->qwBefore + transferred) * 70 / context->qwTotal);
    return true;
}

void CUpdateFirmwarePID::PumpMessages(uint64_t startMs, uint32_t durationMs) {
    const auto dispatch = [this](const kfw::WindowMessage& message) {
        if (m_pProgress)
            m_pProgress->WindowProc(message);
    };
    for (;;) {
        const uint64_t elapsed = m_clock.TickCount() - startMs;
        if (elapsed >= durationMs)
            return;
        const auto remaining = static_cast<uint32_t>(durationMs - elapsed);
        // The loop blocks until something arrives or the time is up, so the
        // wait costs no processor time.
        if (m_pLoop)
            m_pLoop->Pump(dispatch, remaining);
        else
            m_clock.Sleep(remaining);
    }
}

void CUpdateFirmwarePID::ShowError(const std::string& text) {
    if (text.empty() || m_platform.messages == nullptr)
        return;
    const std::string caption =
        m_platform.system != nullptr ? kfw::ApplicationNameOf(m_platform.system->GetExecutableName()) : std::string();
    m_platform.messages->Show(caption, text, kfw::MessageIcon::Error);
}

bool CUpdateFirmwarePID::HasFreeSpace(const std::vector<UPDATE_FILE_INFO>& files) {
    // The sum is kept in 32 bits as the package states sizes that way.
    uint32_t needed = 0;
    for (const UPDATE_FILE_INFO& file : files) needed += file.dwSize;
    uint64_t available = 0;
    if (!m_files.GetDiskFreeSpace(SpaceQueryPath(m_strDestFolder), available))
        return true;
    return available > uint64_t{needed};
}

const std::string& CUpdateFirmwarePID::CopyFailureText() {
    if (m_strDestFolder.size() < kRootLength)
        return m_strErrDisconnected;
    const kfw::DriveType type = m_files.GetDriveType(m_strDestFolder.substr(0, kRootLength));
    if (type == kfw::DriveType::Unknown || type == kfw::DriveType::NoRootDir)
        return m_strErrDisconnected;
    return m_strErrNoSpace;
}

int32_t CUpdateFirmwarePID::UpdateFiles(const std::vector<UPDATE_FILE_INFO>& files) {
    if (!HasFreeSpace(files)) {
        ShowError(m_strErrNoSpace);
        return 0;
    }
    if (m_pProgress)
        m_pProgress->SetStatusText(m_strProgressStatus);

    const std::string folder = WithBackslash(m_strDestFolder);
    uint64_t total = 0;
    for (const UPDATE_FILE_INFO& file : files) total += file.dwSize;
    uint64_t done = 0;
    bool everyFileWritten = true;
    for (const UPDATE_FILE_INFO& file : files) {
        const uint64_t startMs = m_clock.TickCount();
        const std::string destination = folder + file.strPath;
        m_folders.CreateParentFolders(destination);
        const COPY_CONTEXT context{this, done, total};
        const bool copied =
            m_files.CopyFile(file.strLocalPath, destination, [&context](uint64_t transferred, uint64_t) {
                return CopyProgressRoutine(transferred, &context);
            });
        if (!copied) {
            // The next files are tried all the same: each failure gets its
            // message, and the caller removes what did arrive.
            everyFileWritten = false;
            ShowError(CopyFailureText());
        }
        done += file.dwSize;
        PumpMessages(startMs, kMinimumPerFileMs);
    }
    if (!everyFileWritten)
        return 0;

    // The recorder reads its update folder straight from the medium once it
    // is ejected: the files and their folder entries must be on it, not in
    // this computer's cache.
    if (m_strDestFolder.size() >= kRootLength && !m_files.FlushVolume(m_strDestFolder.substr(0, kRootLength))) {
        ShowError(CopyFailureText());
        return 0;
    }

    SetPercent(100);
    PumpMessages(m_clock.TickCount(), kPumpAfterLastFileMs);
    m_clock.Sleep(kWaitAfterLastFileMs);
    return 1;
}

void CUpdateFirmwarePID::RemoveFiles(const std::vector<UPDATE_FILE_INFO>& files) {
    const std::string folder = WithBackslash(m_strDestFolder);
    for (const UPDATE_FILE_INFO& file : files) {
        if (file.strPath.empty())
            continue;
        const std::string path = folder + file.strPath;
        // One that cannot be deleted stays; the rest still go.
        if (m_files.FileExists(path))
            m_files.DeleteFile(path);
    }
}
