#pragma once
#include "platform/IFileSystem.h"
#include "platform/linux/CaseInsensitiveLookup.h"
#include "platform/linux/DriveTable.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kfw {

class DosPath;

struct LinuxFileSystemOptions {
    // Folder that holds the private temporary folder; empty = $TMPDIR when
    // it is an absolute path, else /tmp.
    std::string tempBase;
    // Root's own place, used instead of a base another user could rearrange
    // or take names in.
    std::string rootBase = "/run/kestrel-fwup";
    // false: walk paths one O_NOFOLLOW open per folder, as on kernels
    // without openat2 (tests of that path).
    bool useOpenat2 = true;
    size_t copyChunkSize = 1u << 20;
    // Folders whose names are kept for lookups in any letter case (0: a
    // folder is read every time a name in it is looked up).
    size_t cachedFolders = 64;
    // Whether the device behind a drive still answers; empty: the drive's
    // backend asks the device itself (DriveBackend::Answers). Tests replace it.
    std::function<bool(const LinuxDrive& drive)> deviceAnswers;
};

// Files and folders under DOS paths, on Linux. "X:\a\b" is <mount point of
// X:>/a/b, with the mount point from the drive table; C: is "/". Every path is
// taken apart by DosPath, so ".." and NUL bytes never reach the system.
// Names match in any letter case, as on the system the paths come from and
// on the recorder's FAT volume, and keep the spelling they were made with
// (CaseInsensitiveLookup).
//
// A drive whose block device has vanished under its mount (an unplugged
// recorder whose vfat mount stays) keeps its letter, has the type NoRootDir,
// and every operation on it fails with kNotReady. So does a drive on which
// an operation failed (for any reason its device may be behind) and whose
// device then does not answer a read of its own: an unplugged disk fails its commands before the kernel
// takes it away, and the caller that asks right after the failure whether
// the drive is still there must already hear that it is not.
//
// The temporary folder is <base>/kestrel-fwup-<euid>/ (base: $TMPDIR when
// absolute, else /tmp), returned as a C: path such as
// "C:\tmp\kestrel-fwup-1000\". It must be predictable, because callers look
// for the completion marker there after the run, and private: it is created
// with mode 0700, and an existing one is used only when it is a real folder
// owned by the user with no access for group or others. Otherwise
// GetTempPath returns "" and nothing is written.
//
// A base that another user could rearrange (a folder on its path owned by
// somebody else, or writable by others without the sticky bit) is replaced:
// by /tmp for ordinary users, by rootBase (/run/kestrel-fwup) for root. For
// root a base where others may create names (/tmp itself) is replaced as
// well, so nobody can take the folder's name first.
//
// The temporary folder is opened once, as a descriptor, when GetTempPath
// first succeeds; every later path below it is reached from that descriptor,
// never by its name again. Below the temporary folder and below every drive's
// root nothing is reached through a link: openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS, or a walk of O_NOFOLLOW opens where openat2 is
// missing. A link where a folder should be fails the operation.
class LinuxFileSystem : public IFileSystem {
public:
    // The table is not owned and must outlive the file system.
    explicit LinuxFileSystem(DriveTable& drives);
    LinuxFileSystem(DriveTable& drives, LinuxFileSystemOptions options);
    ~LinuxFileSystem() override;
    LinuxFileSystem(const LinuxFileSystem&) = delete;
    LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

    std::string GetTempPath() override;
    std::unique_ptr<IWritableFile> CreateFile(const std::string& path) override;
    std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) override;
    bool DeleteFile(const std::string& path) override;
    bool CreateDirectory(const std::string& path) override;
    bool RemoveDirectory(const std::string& path) override;
    std::optional<std::vector<FindEntry>> FindFiles(const std::string& pattern) override;
    bool FileExists(const std::string& path) override;
    bool GetDiskFreeSpace(const std::string& path, uint64_t& availableToCaller) override;
    bool GetVolumeInformation(const std::string& rootPath) override;
    bool CopyFile(const std::string& source, const std::string& destination, const CopyProgress& progress) override;
    bool FlushVolume(const std::string& rootPath) override;
    uint32_t GetLogicalDrives() override;
    DriveType GetDriveType(const std::string& rootPath) override;
    uint32_t LastError() override;

    // The Unix path of a DOS path; nullopt (LastError set) when it is
    // malformed or its drive does not exist.
    std::optional<std::string> ToUnixPath(const std::string& dosPath);

    // Opens a regular file for reading the way every other path is reached;
    // -1 (LastError set) when it cannot be had. The caller closes it.
    int OpenForReading(const std::string& dosPath);

    // Whether `name` matches a FindFiles pattern component ('*' and '?',
    // letters in any case).
    static bool MatchesPattern(const std::string& pattern, const std::string& name);

private:
    // Where a path is reached from: a folder descriptor (the temporary
    // folder's, or a drive root opened for the call) and the components
    // below it.
    struct Location {
        int base = -1;
        int owned = -1; // closed by the destructor
        std::vector<std::string> below;
        char drive = 0;         // the drive letter, when reached from a drive's root
        std::string mountPoint; // and that drive's mount point
        Location() = default;
        Location(Location&& other) noexcept;
        Location& operator=(Location&&) = delete;
        ~Location();
    };
    std::optional<Location> Locate(const DosPath& path, uint32_t missingDriveError);
    // Opens the temporary folder once; false when it cannot be had.
    bool OpenTempFolder();
    std::string ChooseTempBase() const;
    int OpenBeneath(const Location& where, int flags, mode_t mode = 0) const;
    int OpenParent(const Location& where) const;
    // The error of a failed open of the whole path.
    uint32_t MissingOrRefused(const Location& where, int error) const;
    std::optional<std::string> Resolve(const DosPath& path, uint32_t missingDriveError);
    // A drive root ("E:\" or "E:") that exists; nullopt (LastError set) otherwise.
    std::optional<LinuxDrive> ResolveRoot(const std::string& rootPath);
    // The drive of a letter, unless it is a mount whose block device has
    // vanished: such a drive keeps its letter, but answers nothing.
    std::optional<LinuxDrive> FindLive(char letter, bool& gone);
    // Whether a drive whose device failed an operation since it last
    // answered answers now; true for every other drive.
    bool DeviceAnswers(const LinuxDrive& drive);
    // Remembers that an operation on the drive `letter` (0: none) failed
    // with `error`, unless the error cannot come from its device.
    void NoteFailure(char letter, int error);
    bool Fail(uint32_t code);
    // Fail(code) after an operation on `where` failed with `error`.
    bool FailOn(const Location& where, int error, uint32_t code);

    DriveTable& m_drives;
    LinuxFileSystemOptions m_options;
    CaseInsensitiveLookup m_names;
    uid_t m_uid;
    // One buffer for every copy, allocated (not zero-filled) once.
    std::mutex m_copyMutex;
    std::unique_ptr<uint8_t[]> m_copyBuffer;
    // Devices (by their backend's identity) that failed an operation and
    // have not answered since.
    std::mutex m_failedMutex;
    std::set<std::string> m_failedDevices;
    int m_tempFd = -1;
    std::vector<std::string> m_tempComponents; // of its C: path
    std::string m_tempPath;                    // as GetTempPath returns it
};

} // namespace kfw
