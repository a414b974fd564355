#pragma once
#include "platform/IFileSystem.h"
#include "platform/linux/BlockMedium.h"
#include "platform/linux/DriveTable.h"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kfw {

class DosPath;

struct LinuxFileSystemOptions {
    // Folder that holds the private temporary folder; empty = $TMPDIR when
    // it is an absolute path, else /tmp.
    std::string tempBase;
    // Where sysfs is mounted and where the device nodes are; used to notice
    // a drive whose device or medium is gone.
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    size_t copyChunkSize = 1u << 20;
};

// Files and folders under DOS paths, on Linux. "X:\a\b" is <mount point of
// X:>/a/b, with the mount point from the drive table; C: is "/". Every path is
// taken apart by DosPath, so ".." and NUL bytes never reach the system.
// Names are case-sensitive here, unlike on the system the paths come from.
//
// A drive whose block device has vanished under its mount (an unplugged
// recorder whose vfat mount stays) keeps its letter, has the type NoRootDir,
// and every operation on it fails with kNotReady.
//
// The temporary folder is <base>/kestrel-fwup-<euid>/ (base: $TMPDIR when
// absolute, else /tmp), returned as a C: path such as
// "C:\tmp\kestrel-fwup-1000\". It must be predictable, because callers look
// for the completion marker there after the run, and private: it is created
// with mode 0700, and an existing one is used only when lstat shows a real
// folder owned by the user with no access for group or others. Otherwise
// GetTempPath returns "" and nothing is written.
class LinuxFileSystem : public IFileSystem {
public:
    // The table is not owned and must outlive the file system.
    explicit LinuxFileSystem(DriveTable& drives);
    LinuxFileSystem(DriveTable& drives, LinuxFileSystemOptions options);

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
    bool CopyFile(const std::string& source, const std::string& destination,
                  const CopyProgress& progress) override;
    bool FlushVolume(const std::string& rootPath) override;
    uint32_t GetLogicalDrives() override;
    DriveType GetDriveType(const std::string& rootPath) override;
    uint32_t LastError() override;

    // The Unix path of a DOS path; nullopt (LastError set) when it is
    // malformed or its drive does not exist.
    std::optional<std::string> ToUnixPath(const std::string& dosPath);

    // Whether `name` matches a FindFiles pattern component ('*' and '?',
    // letters in any case).
    static bool MatchesPattern(const std::string& pattern, const std::string& name);

private:
    std::optional<std::string> Resolve(const DosPath& path, uint32_t missingDriveError);
    // A drive root ("E:\" or "E:") that exists; nullopt (LastError set) otherwise.
    std::optional<LinuxDrive> ResolveRoot(const std::string& rootPath);
    // The drive of a letter, unless it is a mount whose block device has
    // vanished: such a drive keeps its letter, but answers nothing.
    std::optional<LinuxDrive> FindLive(char letter, bool& gone) const;
    bool Fail(uint32_t code);

    DriveTable& m_drives;
    LinuxFileSystemOptions m_options;
    BlockMedium m_medium;
    uid_t m_uid;
    // One buffer for every copy, allocated (not zero-filled) once.
    std::mutex m_copyMutex;
    std::unique_ptr<uint8_t[]> m_copyBuffer;
};

} // namespace kfw
