#pragma once
#include "platform/IFileSystem.h"
#include "platform/Win32Errors.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kfw {

// DOS drives, folders and files in memory, for logic tests. Names compare
// without regard to letter case and keep the spelling they were created
// with, as on the system the callers were written for. Drives have a type
// and a capacity; writes beyond the free space fail with kDiskFull.
//
// Failure injection: an operation can fail for a given path or at its n-th
// call; a copy hook runs before a copy, between its chunks and after it, so
// a test can pull a drive out in the middle. Every call is recorded.
//
// Starts with drive C: (fixed, 1 GiB) and the folder C:\Temp\, which is the
// temporary folder until SetTempPath says otherwise.
//
// Files returned by CreateFile must not outlive the file system.
class FakeFileSystem : public IFileSystem {
public:
    enum class Operation {
        CreateFile,
        Write,
        ReadFile,
        DeleteFile,
        CreateDirectory,
        RemoveDirectory,
        FindFiles,
        CopyFile,
        GetDiskFreeSpace,
        GetVolumeInformation,
        FlushVolume,
    };
    struct Record {
        Operation operation;
        std::string path;        // copy: the source
        std::string destination; // copy only
        bool result = false;
        uint32_t error = win32::kSuccess;
    };
    enum class CopyMoment { Before, BetweenChunks, After };
    using CopyHook = std::function<void(CopyMoment moment, const std::string& source, const std::string& destination)>;

    FakeFileSystem();
    ~FakeFileSystem() override;

    // --- IFileSystem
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

    // --- drives
    void AddDrive(char letter, DriveType type, uint64_t capacity);
    // The drive and everything on it vanish (a recorder unplugged).
    void RemoveDrive(char letter);
    bool HasDrive(char letter) const;
    // Capacity becomes what is used plus `bytes`: "full after `bytes` more".
    void SetFreeSpace(char letter, uint64_t bytes);
    // What GetDiskFreeSpace reports, whatever the real room is; nullopt
    // returns to the real value.
    void SetReportedFreeSpace(char letter, std::optional<uint64_t> bytes);
    // Whether GetVolumeInformation of the drive's root succeeds, and the
    // error when not (a recorder that has dropped its medium: kNotReady).
    void SetVolumeAnswers(char letter, bool answers, uint32_t error = win32::kNotReady);
    void SetTempPath(std::string path);

    // --- contents; folders on the way are created
    void AddFile(const std::string& path, const std::vector<uint8_t>& data);
    void AddFile(const std::string& path, const std::string& text);
    void AddFolder(const std::string& path);
    bool Exists(const std::string& path) const;
    bool IsFolder(const std::string& path) const;
    std::optional<std::vector<uint8_t>> Contents(const std::string& path) const;
    // Every file below a folder (recursively), with the stored spelling.
    std::vector<std::string> FilesUnder(const std::string& folder) const;
    uint64_t UsedBytes(char letter) const;

    // --- failure injection
    // `path` empty: every call of the operation. For a copy the path is
    // matched against source and destination.
    void FailOperation(Operation operation, const std::string& path, uint32_t error);
    // The n-th call (1-based, counted from now) of the operation fails.
    void FailNthCall(Operation operation, int n, uint32_t error);
    void ClearFailures();
    void SetCopyHook(CopyHook hook);
    // Progress calls per copy after the first (0 of total) one; at least 1.
    void SetCopyChunks(int chunks);

    // --- records
    std::vector<Record> Operations() const;
    std::vector<Record> Operations(Operation operation) const;
    void ClearOperations();

private:
    struct Parsed;
    struct Node {
        std::string path; // as created
        bool isDirectory = false;
        std::vector<uint8_t> data;
    };
    struct Drive {
        DriveType type = DriveType::Fixed;
        uint64_t capacity = 0;
        std::optional<uint64_t> reportedFree;
        bool volumeAnswers = true;
        uint32_t volumeError = win32::kNotReady;
    };
    struct PathFailure {
        Operation operation;
        std::string key;
        uint32_t error;
    };
    struct CountFailure {
        Operation operation;
        int remaining;
        uint32_t error;
    };
    class File;
    friend class File;

    static std::optional<Parsed> Parse(const std::string& path);
    bool Fail(uint32_t error);
    bool Injected(Operation operation, const std::vector<std::string>& keys, uint32_t& error);
    void Log(Operation operation, const std::string& path, const std::string& destination, bool result);
    bool ParentExists(const Parsed& path) const;
    uint32_t MissingError(const Parsed& path) const;
    uint64_t UsedBytesLocked(char letter) const;
    uint64_t FreeBytesLocked(char letter) const;
    void EnsureFoldersLocked(const Parsed& path, bool includingLast);
    bool WriteToFile(const std::string& key, const uint8_t* data, size_t size, size_t& written);

    mutable std::mutex m_mutex;
    std::map<char, Drive> m_drives;
    std::map<std::string, Node> m_nodes; // by upper-cased "E:\A\B"
    std::string m_tempPath;
    std::vector<PathFailure> m_pathFailures;
    std::vector<CountFailure> m_countFailures;
    CopyHook m_copyHook;
    int m_copyChunks = 2;
    std::vector<Record> m_records;
};

} // namespace kfw
