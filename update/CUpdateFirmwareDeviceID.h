#pragma once
#include "device/CScsiCommand.h"
#include "package/UpdateFileInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CResourceData;

namespace kfw {
class IClock;
class IStopRequest;
class IFileSystem;
class IMessageLoop;
struct Platform;
} // namespace kfw

// Updates a recorder known by its device ID: copies the package's files into
// the recorder's update folder, tells the recorder to begin its update, waits
// for its volume to go away and lets it execute the update. Every step is
// posted to the notify window (WM_UPDATE_PROGRESS / _PHASE / _ERROR); the
// engine never touches a window itself. Runs on the update worker thread.
class CUpdateFirmwareDeviceID {
public:
    // `notifyWindow` may be null (nothing is posted). `folders` makes the
    // missing folders of each destination path. The ports, the window and
    // `folders` must outlive the engine.
    CUpdateFirmwareDeviceID(const kfw::Platform& platform, kfw::IMessageLoop* notifyWindow, CResourceData& folders);
    // With a given transport instead of the one the system would choose
    // (null: none).
    CUpdateFirmwareDeviceID(const kfw::Platform& platform, kfw::IMessageLoop* notifyWindow, CResourceData& folders,
                            std::unique_ptr<CScsiCommandIF> transport);
    CUpdateFirmwareDeviceID(const CUpdateFirmwareDeviceID&) = delete;
    CUpdateFirmwareDeviceID& operator=(const CUpdateFirmwareDeviceID&) = delete;
    virtual ~CUpdateFirmwareDeviceID();

    // One destination (silent mode). `root` is the drive ("E:"), `destFolder`
    // the update folder on it.
    bool UpdateSingle(const std::string& root, const std::vector<UPDATE_FILE_INFO>& files,
                      const std::string& destFolder, bool reportCompletion);
    // A recorder that may offer a second volume (wizard): the copy moves to
    // the second destination when the first has no room or a copy to it
    // fails. `root2` and `destFolder2` may be empty.
    bool UpdateDual(const std::string& root1, const std::string& root2, const std::vector<UPDATE_FILE_INFO>& files,
                    const std::string& destFolder1, const std::string& destFolder2, bool reportCompletion);

    // True when the volume of `folder` has strictly more room than the files
    // need, or when the room cannot be asked for (the folder may not exist yet).
    bool HasFreeSpace(const std::string& folder, const std::vector<UPDATE_FILE_INFO>& files);
    // Copies one file, posting 30 + (before + copied) * 70 / total percent as
    // it goes; a stop request cancels it. The file is durable only after the
    // volume's flush that ends the copy pass.
    bool CopyWithProgress(const std::string& destination, const std::string& source, uint64_t before, uint64_t total);
    // Sends BeginUpdate on the open drive and waits for the recorder to drop
    // its volume; false when the command fails or the volume stays.
    bool EnterUpdateMode(uint32_t drive, uint32_t address, uint32_t length, uint8_t area);

    bool WaitsForVolume() const { return m_bWaitForVolume != 0; }

private:
    struct COPY_CONTEXT {
        CUpdateFirmwareDeviceID* pEngine = nullptr;
        uint64_t qwBefore = 0;
        uint64_t qwTotal = 0;
    };
    static bool CopyProgressRoutine(uint64_t transferred, const COPY_CONTEXT* context);

    // Copies every file below `destFolder` and makes the volume durable;
    // false at the first failure.
    bool CopyPass(const std::string& root, const std::vector<UPDATE_FILE_INFO>& files, const std::string& destFolder);
    // Opens the drive, enters update mode, executes the update and closes the
    // drive again after `settleMs`; 0 or the failure code.
    uint32_t StartUpdate(const std::string& root, uint32_t settleMs);
    // UPDERR_DISCONNECTED when the drive of `root` no longer exists, else
    // UPDERR_NO_SPACE.
    uint32_t CopyFailureCode(const std::string& root);
    bool VolumeGone(const std::string& rootPath);
    void ReadSystemVersion(const kfw::Platform& platform);
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam = 0);

    // True when the run has been asked to stop; only asked before
    // BeginUpdate, never once the recorder is in update mode.
    bool StopRequested() const;

    kfw::IClock& m_clock;
    kfw::IFileSystem& m_files;
    kfw::IStopRequest* m_stop = nullptr;
    CResourceData& m_folders;

    int32_t m_bWaitForVolume = 1;
    CScsiCommand m_command;
    kfw::IMessageLoop* m_hNotifyWnd = nullptr;
};
