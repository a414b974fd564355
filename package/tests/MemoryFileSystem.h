/*
 * Implements kfw::IFileSystem over a map from folded path to file bytes and a set of folded folder
 * paths, with C: and C:\TEMP present from the start. Every lookup passes the path through Fold
 * first, so names match regardless of letter case and trailing backslashes. Recorded paths and
 * FindFiles names therefore come back in upper case. Tests fill failCreate, undeletable and
 * shortWrite before the calls, and read the record vectors and readCount afterwards.
 */
#pragma once
// An in-memory file system with DOS paths for the package tests: files can
// be made impossible to create, to write whole or to delete, and every
// folder creation and removal is recorded in order.
#include "platform/IFileSystem.h"
#include "platform/Win32Errors.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

class MemoryFileSystem : public kfw::IFileSystem {
public:
    std::string tempPath = "C:\\Temp\\";
    std::map<std::string, std::vector<uint8_t>> files; // keyed by folded path
    std::set<std::string> folders{"C:", "C:\\TEMP"};
    std::set<std::string> failCreate;
    std::set<std::string> undeletable;
    std::map<std::string, size_t> shortWrite; // path -> bytes actually taken
    std::vector<std::string> createdFolders;
    std::vector<std::string> removedFolders;
    std::vector<std::string> deletedFiles;
    int readCount = 0;

    // Upper-cases every character and drops trailing backslashes but never below two characters,
    // so "C:\" folds to "C:" and "C:\Temp\" to "C:\TEMP".
    static std::string Fold(std::string path)
    {
        for (char& c : path)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        while (path.size() > 2 && path.back() == '\\')
            path.pop_back();
        return path;
    }
    // Everything before the last backslash, or an empty string for a bare drive such as "C:",
    // which is what ends AddFolderTree's walk.
    static std::string Parent(const std::string& folded)
    {
        size_t slash = folded.rfind('\\');
        return slash == std::string::npos ? std::string() : folded.substr(0, slash);
    }

    void Put(const std::string& path, std::string_view text)
    {
        files[Fold(path)] = std::vector<uint8_t>(text.begin(), text.end());
    }
    bool Has(const std::string& path) const { return files.count(Fold(path)) != 0; }
    bool HasFolder(const std::string& path) const { return folders.count(Fold(path)) != 0; }
    std::string Text(const std::string& path) const
    {
        auto found = files.find(Fold(path));
        return found == files.end() ? std::string() : std::string(found->second.begin(), found->second.end());
    }
    // Adds the folder and each ancestor up to the drive, so CreateFile's parent check passes for
    // any file placed directly inside it.
    void AddFolderTree(const std::string& path)
    {
        std::string folded = Fold(path);
        while (!folded.empty()) {
            folders.insert(folded);
            folded = Parent(folded);
        }
    }

    std::string GetTempPath() override { return tempPath; }

    class File : public kfw::IWritableFile {
    public:
        File(MemoryFileSystem& owner, std::string key, size_t limit) : m_owner(owner), m_key(std::move(key)), m_limit(limit) {}
        bool Write(const void* data, size_t size, size_t& written) override
        {
            // The shortWrite limit caps each call, not the file's total. A capped call still
            // appends what it took and returns false.
            written = std::min(size, m_limit);
            auto& bytes = m_owner.files[m_key];
            const auto* begin = static_cast<const uint8_t*>(data);
            bytes.insert(bytes.end(), begin, begin + written);
            return written == size;
        }
        bool Close() override { return true; }

    private:
        MemoryFileSystem& m_owner;
        std::string m_key;
        size_t m_limit;
    };

    // Fails with kPathNotFound when the path is in failCreate or its parent folder is not in the
    // set. Otherwise an existing file is emptied and later writes append to it.
    std::unique_ptr<kfw::IWritableFile> CreateFile(const std::string& path) override
    {
        const std::string key = Fold(path);
        if (failCreate.count(key) != 0 || folders.count(Parent(key)) == 0) {
            m_lastError = kfw::win32::kPathNotFound;
            return nullptr;
        }
        files[key].clear();
        auto limit = shortWrite.find(key);
        return std::make_unique<File>(*this, key, limit == shortWrite.end() ? SIZE_MAX : limit->second);
    }
    std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) override
    {
        // Counted even when the file is missing, so tests can tell how often a reader went back to
        // the disk.
        ++readCount;
        auto found = files.find(Fold(path));
        if (found == files.end())
            return std::nullopt;
        return found->second;
    }
    bool DeleteFile(const std::string& path) override
    {
        const std::string key = Fold(path);
        // Every attempt is recorded, including those that then fail on an undeletable or absent
        // file.
        deletedFiles.push_back(key);
        if (undeletable.count(key) != 0 || files.count(key) == 0)
            return false;
        files.erase(key);
        return true;
    }
    bool CreateDirectory(const std::string& path) override
    {
        const std::string key = Fold(path);
        // Recorded before the checks. It fails when the folder already exists or its parent does
        // not, so folders must be made from the top down.
        createdFolders.push_back(key);
        if (folders.count(key) != 0 || folders.count(Parent(key)) == 0)
            return false;
        folders.insert(key);
        return true;
    }
    bool RemoveDirectory(const std::string& path) override
    {
        const std::string key = Fold(path);
        removedFolders.push_back(key);
        if (folders.count(key) == 0)
            return false;
        // A folder that still holds any file or subfolder, found by the folded path plus a
        // backslash as prefix, is kept and reported as failed.
        const std::string prefix = key + "\\";
        auto inside = [&](const std::string& item) { return item.compare(0, prefix.size(), prefix) == 0; };
        if (std::any_of(files.begin(), files.end(), [&](const auto& file) { return inside(file.first); }) ||
            std::any_of(folders.begin(), folders.end(), inside))
            return false;
        folders.erase(key);
        return true;
    }
    std::optional<std::vector<kfw::FindEntry>> FindFiles(const std::string& pattern) override
    {
        const std::string key = Fold(pattern);
        // Only patterns ending in \* over a known folder are answered. The result lists . and ..,
        // then subfolders, then files with their sizes, each group in sorted upper-case order.
        if (key.size() < 2 || key.compare(key.size() - 2, 2, "\\*") != 0)
            return std::nullopt;
        const std::string folder = key.substr(0, key.size() - 2);
        if (folders.count(folder) == 0)
            return std::nullopt;
        std::vector<kfw::FindEntry> entries{{".", true, 0}, {"..", true, 0}};
        for (const std::string& sub : folders)
            if (Parent(sub) == folder)
                entries.push_back({sub.substr(folder.size() + 1), true, 0});
        for (const auto& [path, bytes] : files)
            if (Parent(path) == folder)
                entries.push_back({path.substr(folder.size() + 1), false, bytes.size()});
        return entries;
    }
    bool FileExists(const std::string& path) override { return Has(path) || HasFolder(path); }
    bool GetDiskFreeSpace(const std::string&, uint64_t& available) override
    {
        // Reports 1 GiB free on any volume. The drive mask has only bit 2, drive C, set.
        available = 1ull << 30;
        return true;
    }
    bool GetVolumeInformation(const std::string&) override { return true; }
    bool CopyFile(const std::string&, const std::string&, const kfw::CopyProgress&) override { return false; }
    bool FlushVolume(const std::string&) override { return true; }
    uint32_t GetLogicalDrives() override { return 1u << 2; }
    kfw::DriveType GetDriveType(const std::string&) override { return kfw::DriveType::Fixed; }
    // Only CreateFile sets this error, and nothing resets it.
    uint32_t LastError() override { return m_lastError; }

private:
    uint32_t m_lastError = 0;
};
