#include "update/CUpdateFirmwareDeviceID.h"

#include "device/DriveIndex.h"
#include "package/CResourceData.h"
#include "platform/IClock.h"
#include "platform/IFileSystem.h"
#include "platform/IMessageLoop.h"
#include "platform/IStopRequest.h"
#include "platform/ISystemInfo.h"
#include "platform/Platform.h"
#include "platform/Win32Errors.h"
#include "update/UpdateMessages.h"

#include <algorithm>

namespace {

constexpr uint32_t kWaitBeforeCopyMs = 1000;
constexpr uint32_t kWaitPerFileMs = 200;
constexpr uint32_t kWaitAfterCopyMs = 2200;
constexpr uint32_t kWaitAfterUpdatingMs = 200;
constexpr uint32_t kWaitNoSpaceMs = 1000;
constexpr uint32_t kWaitNoVolumePollMs = 1000;
constexpr uint32_t kWaitPollMs = 500;
constexpr int kImmediatePolls = 3;
constexpr int kWaitedPolls = 10;
constexpr uint32_t kSettleSingleMs = 5000;
constexpr uint32_t kSettleDualMs = 2000;
constexpr uint32_t kWaitDoneMs = 2000;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "E:" (or anything starting with the letter) to the root directory "E:\".
std::string RootDirectory(const std::string& root) {
    if (root.empty() || !IsLetter(root[0]))
        return root;
    return std::string{Upper(root[0]), ':', '\\'};
}

uint32_t DriveOf(const std::string& root) {
    if (root.empty() || !IsLetter(root[0]))
        return kNoDrive;
    return static_cast<uint32_t>(Upper(root[0]) - 'A');
}

// A bare drive ("E:") means its root directory for the space query.
std::string SpaceQueryPath(const std::string& folder) {
    if (folder.size() == 2 && folder[1] == ':' && IsLetter(folder[0]))
        return folder + "\\";
    return folder;
}

std::string JoinDestination(const std::string& folder, const std::string& relative) {
    if (!folder.empty() && folder.back() == '\\')
        return folder + relative;
    return folder + "\\" + relative;
}

uint64_t TotalSize(const std::vector<UPDATE_FILE_INFO>& files) {
    uint64_t total = 0;
    for (const UPDATE_FILE_INFO& file : files) total += file.dwSize;
    return total;
}

} // namespace

CUpdateFirmwareDeviceID::CUpdateFirmwareDeviceID(const kfw::Platform& platform, kfw::IMessageLoop* notifyWindow,
                                                 CResourceData& folders)
    : m_clock(*platform.clock),
      m_files(*platform.files),
      m_stop(platform.stop),
      m_folders(folders),
      m_command(platform),
      m_hNotifyWnd(notifyWindow) {
    ReadSystemVersion(platform);
}

CUpdateFirmwareDeviceID::CUpdateFirmwareDeviceID(const kfw::Platform& platform, kfw::IMessageLoop* notifyWindow,
                                                 CResourceData& folders, std::unique_ptr<CScsiCommandIF> transport)
    : m_clock(*platform.clock),
      m_files(*platform.files),
      m_stop(platform.stop),
      m_folders(folders),
      m_command(std::move(transport)),
      m_hNotifyWnd(notifyWindow) {
    ReadSystemVersion(platform);
}

void CUpdateFirmwareDeviceID::ReadSystemVersion(const kfw::Platform& platform) {
    // Windows 98 and Me are not polled for the volume: the recorder gets a
    // fixed second after BeginUpdate instead.
    const kfw::OsVersion version = platform.system->GetVersion();
    if (version.major == 4 && (version.minor == 10 || version.minor == 90))
        m_bWaitForVolume = 0;
}

CUpdateFirmwareDeviceID::~CUpdateFirmwareDeviceID() = default;

void CUpdateFirmwareDeviceID::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (m_hNotifyWnd != nullptr)
        m_hNotifyWnd->Post(message, wParam, lParam);
}

bool CUpdateFirmwareDeviceID::HasFreeSpace(const std::string& folder, const std::vector<UPDATE_FILE_INFO>& files) {
    // The sum is kept in 32 bits as the package states sizes that way; a list
    // past 4 GiB wraps.
    uint32_t needed = 0;
    for (const UPDATE_FILE_INFO& file : files) needed += file.dwSize;

    uint64_t available = 0;
    if (!m_files.GetDiskFreeSpace(SpaceQueryPath(folder), available))
        return true;
    return available > uint64_t{needed};
}

bool CUpdateFirmwareDeviceID::CopyProgressRoutine(uint64_t transferred, const COPY_CONTEXT* context) {
    if (context == nullptr || context->pEngine == nullptr)
        return true;
    uint64_t percent = 100;
    // A list whose sizes add up to 0 has no proportion to show: it is all done.
    if (context->qwTotal != 0)
        percent = 30 + (context->qwBefore + transferred) * 70 / context->qwTotal;
    // A file larger than the package says must not push the bar past full.
    percent = std::min<uint64_t>(percent, 100);
    context->pEngine->Post(WM_UPDATE_PROGRESS, static_cast<uintptr_t>(percent));
    return !context->pEngine->StopRequested();
}

bool CUpdateFirmwareDeviceID::StopRequested() const { return kfw::IsStopRequested(m_stop); }

bool CUpdateFirmwareDeviceID::CopyWithProgress(const std::string& destination, const std::string& source,
                                               uint64_t before, uint64_t total) {
    m_folders.CreateParentFolders(destination);
    const COPY_CONTEXT context{this, before, total};
    return m_files.CopyFile(source, destination, [&context](uint64_t transferred, uint64_t) {
        return CopyProgressRoutine(transferred, &context);
    });
}

bool CUpdateFirmwareDeviceID::VolumeGone(const std::string& rootPath) {
    if (m_files.GetVolumeInformation(rootPath))
        return false;
    const uint32_t error = m_files.LastError();
    return error == kfw::win32::kNotReady || error == kfw::win32::kInvalidParameter;
}

bool CUpdateFirmwareDeviceID::EnterUpdateMode(uint32_t drive, uint32_t address, uint32_t length, uint8_t area) {
    uint16_t answer = 0;
    if (!m_command.BeginUpdate(address, length, area, answer))
        return false;

    if (!m_bWaitForVolume) {
        m_clock.Sleep(kWaitNoVolumePollMs);
        return true;
    }

    const std::string rootPath{static_cast<char>('A' + drive), ':', '\\'};
    for (int query = 0; query < kImmediatePolls; ++query) {
        if (VolumeGone(rootPath))
            return true;
    }
    for (int query = 0; query < kWaitedPolls; ++query) {
        if (VolumeGone(rootPath))
            return true;
        m_clock.Sleep(kWaitPollMs);
    }
    return false;
}

bool CUpdateFirmwareDeviceID::CopyPass(const std::string& root, const std::vector<UPDATE_FILE_INFO>& files,
                                       const std::string& destFolder) {
    const uint64_t total = TotalSize(files);
    uint64_t done = 0;
    // The folders of an earlier pass may have gone with their volume.
    m_folders.ForgetFolders();
    for (const UPDATE_FILE_INFO& file : files) {
        if (StopRequested())
            return false;
        if (!CopyWithProgress(JoinDestination(destFolder, file.strPath), file.strLocalPath, done, total))
            return false;
        done += file.dwSize;
        m_clock.Sleep(kWaitPerFileMs);
    }
    // The recorder reads its update folder straight from the medium once it
    // drops the volume: anything still cached here would be lost.
    return m_files.FlushVolume(RootDirectory(root));
}

uint32_t CUpdateFirmwareDeviceID::CopyFailureCode(const std::string& root) {
    const kfw::DriveType type = m_files.GetDriveType(RootDirectory(root));
    if (type == kfw::DriveType::Unknown || type == kfw::DriveType::NoRootDir)
        return UPDERR_DISCONNECTED;
    return UPDERR_NO_SPACE;
}

uint32_t CUpdateFirmwareDeviceID::StartUpdate(const std::string& root, uint32_t settleMs) {
    const uint32_t drive = DriveOf(root);
    uint32_t code = 0;
    if (drive == kNoDrive || !m_command.Open(drive)) {
        code = UPDERR_CANNOT_START;
    } else if (!EnterUpdateMode(drive, 0, 0, 0)) {
        code = UPDERR_CANNOT_START;
    } else {
        m_clock.Sleep(settleMs);
        if (!m_command.ExecuteUpdate(0))
            code = UPDERR_FAILED;
    }
    m_clock.Sleep(settleMs);
    m_command.Close();
    return code;
}

bool CUpdateFirmwareDeviceID::UpdateSingle(const std::string& root, const std::vector<UPDATE_FILE_INFO>& files,
                                           const std::string& destFolder, bool reportCompletion) {
    if (!HasFreeSpace(destFolder, files)) {
        Post(WM_UPDATE_ERROR, UPDERR_NO_SPACE);
        m_clock.Sleep(kWaitNoSpaceMs);
        return false;
    }

    Post(WM_UPDATE_PHASE, UPDPHASE_COPYING);
    m_clock.Sleep(kWaitBeforeCopyMs);

    uint32_t code = 0;
    bool started = false;
    if (!CopyPass(root, files, destFolder)) {
        code = CopyFailureCode(root);
    } else {
        m_clock.Sleep(kWaitAfterCopyMs);
        Post(WM_UPDATE_PHASE, UPDPHASE_UPDATING);
        m_clock.Sleep(kWaitAfterUpdatingMs);
        // The last moment to stop: from BeginUpdate on the run goes to the
        // end, or the recorder would be left in update mode.
        started = !StopRequested();
        if (started)
            code = StartUpdate(root, kSettleSingleMs);
    }
    if (!started && StopRequested())
        return false; // asked to stop: no error to show

    if (code != 0) {
        Post(WM_UPDATE_ERROR, code);
        return false;
    }
    if (reportCompletion) {
        Post(WM_UPDATE_PHASE, UPDPHASE_DONE);
        m_clock.Sleep(kWaitDoneMs);
    }
    return true;
}

bool CUpdateFirmwareDeviceID::UpdateDual(const std::string& root1, const std::string& root2,
                                         const std::vector<UPDATE_FILE_INFO>& files, const std::string& destFolder1,
                                         const std::string& destFolder2, bool reportCompletion) {
    bool useSecond = false;
    if (!HasFreeSpace(root1, files)) {
        if (destFolder2.empty() || !HasFreeSpace(root2, files)) {
            Post(WM_UPDATE_ERROR, UPDERR_NO_SPACE);
            m_clock.Sleep(kWaitNoSpaceMs);
            return false;
        }
        useSecond = true;
    }

    Post(WM_UPDATE_PHASE, UPDPHASE_COPYING);
    m_clock.Sleep(kWaitBeforeCopyMs);

    auto rootInUse = [&] { return (useSecond && !root2.empty()) ? root2 : root1; };

    bool copied = CopyPass(rootInUse(), files, useSecond ? destFolder2 : destFolder1);
    if (!copied && !useSecond && !destFolder2.empty() && !StopRequested()) {
        // Whatever reached the first volume stays there, made durable first:
        // BeginUpdate drops both volumes, and what the cache still held of
        // the first would leave torn files (or a torn allocation table) on
        // the recorder. A flush that fails (that volume gone) does not stop
        // the second pass. The second gets all files again, without a space
        // check.
        m_files.FlushVolume(RootDirectory(root1));
        useSecond = true;
        copied = CopyPass(rootInUse(), files, destFolder2);
    }

    uint32_t code = 0;
    bool started = false;
    if (!copied) {
        code = CopyFailureCode(rootInUse());
    } else {
        m_clock.Sleep(kWaitAfterCopyMs);
        Post(WM_UPDATE_PHASE, UPDPHASE_UPDATING);
        m_clock.Sleep(kWaitAfterUpdatingMs);
        started = !StopRequested();
        if (started)
            code = StartUpdate(rootInUse(), kSettleDualMs);
    }
    if (!started && StopRequested())
        return false;

    if (code != 0) {
        Post(WM_UPDATE_ERROR, code);
        return false;
    }
    if (reportCompletion) {
        Post(WM_UPDATE_PHASE, UPDPHASE_DONE);
        m_clock.Sleep(kWaitDoneMs);
    }
    return true;
}
