#pragma once
#include "package/UpdateFileInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CResourceData;
class CUpdateProgress;

namespace kfw {
class IClock;
class IFileSystem;
class IMessageLoop;
class IProgressView;
class IViewFactory;
struct Platform;
} // namespace kfw

// Updates a recorder known by its USB product ID: such a recorder takes no
// vendor commands; it applies whatever lies in its update folder once it is
// ejected. The engine copies the package's files there with a modeless
// progress window that it drives by direct calls, reports failures itself in
// message boxes and removes the copied files again after a failure. Checking
// that the volume is free and ejecting the recorder are the caller's work.
//
// Everything runs on one thread, which owns the progress window: while it
// waits, the engine handles that thread's messages so that the window stays
// alive. Calling order: the Set calls, OpenProgress, the extraction of the
// contents files with ExtractProgressProc and the engine as its context,
// UpdateFiles after a good extraction, RemoveFiles after a failed extraction
// or update, CloseProgress.
class CUpdateFirmwarePID {
public:
    // `platform` needs clock, files and messages (system for the boxes'
    // caption). `views` makes the progress window and the loop it waits in;
    // `folders` makes the missing folders of each destination. Everything
    // must outlive the engine.
    CUpdateFirmwarePID(const kfw::Platform& platform, kfw::IViewFactory& views, CResourceData& folders);
    CUpdateFirmwarePID(const CUpdateFirmwarePID&) = delete;
    CUpdateFirmwarePID& operator=(const CUpdateFirmwarePID&) = delete;
    virtual ~CUpdateFirmwarePID();

    void SetMessages(const std::string& noSpace, const std::string& cannotStart, const std::string& failed,
                     const std::string& disconnected);
    // With an empty caption nothing is kept and no window will be shown.
    void SetProgressTexts(const std::string& caption, const std::string& status, const std::string& updating);
    void SetDestFolder(const std::string& folder);

    void OpenProgress(const std::string& status);
    void CloseProgress();
    // The extraction's progress (0-30 %); `context` is the engine.
    static void ExtractProgressProc(uint32_t done, uint32_t total, void* context);

    // Nonzero only when every file of the list is on the recorder, durable.
    // A failed file is reported and the copy goes on with the next one, but
    // the result stays 0: the caller ejects and reports success on it.
    int32_t UpdateFiles(const std::vector<UPDATE_FILE_INFO>& files);
    // Deletes every listed file that exists in the update folder; folders
    // stay, a file that cannot be deleted is left.
    void RemoveFiles(const std::vector<UPDATE_FILE_INFO>& files);
    // True when the update folder's volume has strictly more room than the
    // files need, or when the room cannot be asked for.
    bool HasFreeSpace(const std::vector<UPDATE_FILE_INFO>& files);

    bool HasProgressWindow() const { return m_pProgress != nullptr; }

    std::string m_strProgressCaption;
    std::string m_strProgressStatus;
    // Kept for the caller; this engine shows no update phase.
    std::string m_strProgressUpdating;
    std::string m_strDestFolder;
    std::string m_strErrNoSpace;
    std::string m_strErrCannotStart;
    std::string m_strErrFailed;
    std::string m_strErrDisconnected;

private:
    struct COPY_CONTEXT {
        CUpdateFirmwarePID* pEngine = nullptr;
        uint64_t qwBefore = 0;
        uint64_t qwTotal = 0;
    };
    static bool CopyProgressRoutine(uint64_t transferred, const COPY_CONTEXT* context);

    // Handles the thread's messages until `durationMs` have passed since
    // `startMs`, waiting for them in between rather than spinning.
    void PumpMessages(uint64_t startMs, uint32_t durationMs);
    void SetPercent(uint64_t percent);
    void ShowError(const std::string& text);
    // The message for a copy that failed: disconnected when the drive of the
    // update folder is gone, else no space.
    const std::string& CopyFailureText();

    kfw::IClock& m_clock;
    kfw::IFileSystem& m_files;
    const kfw::Platform& m_platform;
    kfw::IViewFactory& m_views;
    CResourceData& m_folders;
    std::unique_ptr<kfw::IMessageLoop> m_pLoop;
    std::unique_ptr<kfw::IProgressView> m_pView;
    std::unique_ptr<CUpdateProgress> m_pProgress;
};
