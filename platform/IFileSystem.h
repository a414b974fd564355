#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kfw {

// Drive types of a drive's root directory, with the values of the system's
// GetDriveType.
enum class DriveType : uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// A file opened for writing. Close() reports whether everything written is
// on the file; destroying it closes it.
class IWritableFile {
public:
    virtual ~IWritableFile() = default;
    // Writes the whole block in one call; `written` receives what was taken.
    virtual bool Write(const void* data, size_t size, size_t& written) = 0;
    virtual bool Close() = 0;
};

struct FindEntry {
    std::string name; // file name only
    bool isDirectory = false;
    uint64_t size = 0;
};

// Progress of a copy: bytes of this file transferred so far, and its size.
// Return false to cancel the copy.
using CopyProgress = std::function<bool(uint64_t transferred, uint64_t total)>;

// Files, folders and drives, addressed with DOS paths ("E:\System\Update\").
// Drive letters and backslashes are translated inside the adapters only.
// Operations that fail leave the reason in LastError() (a win32:: code).
class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // The user's private temporary folder, ending with a backslash; empty when
    // it cannot be had.
    virtual std::string GetTempPath() = 0;

    // Creates a file anew for writing (an existing file is replaced, links are
    // not followed). Null on failure.
    virtual std::unique_ptr<IWritableFile> CreateFile(const std::string& path) = 0;
    // Whole contents of a file; nullopt when it cannot be read.
    virtual std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) = 0;
    virtual bool DeleteFile(const std::string& path) = 0;
    virtual bool CreateDirectory(const std::string& path) = 0;
    virtual bool RemoveDirectory(const std::string& path) = 0;
    // Entries matching a pattern whose last component may be "*" (everything
    // in the folder, "." and ".." included, as the system lists them) or a
    // plain name; nullopt when nothing matches or the folder is missing.
    virtual std::optional<std::vector<FindEntry>> FindFiles(const std::string& pattern) = 0;
    virtual bool FileExists(const std::string& path) = 0;

    // Bytes available to the caller on the volume holding `path`.
    virtual bool GetDiskFreeSpace(const std::string& path, uint64_t& availableToCaller) = 0;
    // Volume information of a drive root ("E:\"): true when the volume
    // answers; on failure LastError() tells why (kNotReady for a vanished one).
    virtual bool GetVolumeInformation(const std::string& rootPath) = 0;
    // Copies a file, replacing the destination, calling `progress` as data
    // moves. Success means the whole file was handed to the volume; it is
    // durable (data and folder entry) only after FlushVolume, and a failing
    // flush fails the set of copies it was meant to make durable.
    virtual bool CopyFile(const std::string& source, const std::string& destination, const CopyProgress& progress) = 0;
    // Makes everything written to the volume of `rootPath` durable, files'
    // data and folder entries; false (with the reason in LastError) when any
    // of it could not be written. Call it once after a set of copies, before
    // anything else (the recorder) reads them.
    virtual bool FlushVolume(const std::string& rootPath) = 0;

    // Bit n set: drive 'A'+n exists.
    virtual uint32_t GetLogicalDrives() = 0;
    virtual DriveType GetDriveType(const std::string& rootPath) = 0;

    virtual uint32_t LastError() = 0;
};

} // namespace kfw
