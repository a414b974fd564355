/*
 * Lets scan code be tested with nothing but drive letters and types. Add records a letter in the
 * mask that GetLogicalDrives returns and stores its type under the root path. Tests read
 * typeQueries to see which roots a scan asked about.
 */
#pragma once
// Drive letters and types for the scans, without a whole file system.

#include "platform/IFileSystem.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace devicetest {

// Drive letters and their types; everything else fails.
class DriveTable : public kfw::IFileSystem {
public:
    void Add(char letter, kfw::DriveType type) {
        mask |= 1u << (letter - 'A');
        types[std::string(1, letter) + ":\\"] = type;
    }
    uint32_t GetLogicalDrives() override { return mask; }
    kfw::DriveType GetDriveType(const std::string& rootPath) override {
        // Every query is logged before the lookup, including unknown roots, which get NoRootDir.
        typeQueries.push_back(rootPath);
        auto it = types.find(rootPath);
        return it == types.end() ? kfw::DriveType::NoRootDir : it->second;
    }

    std::string GetTempPath() override { return {}; }
    std::unique_ptr<kfw::IWritableFile> CreateFile(const std::string&) override { return nullptr; }
    std::optional<std::vector<uint8_t>> ReadFile(const std::string&) override { return std::nullopt; }
    bool DeleteFile(const std::string&) override { return false; }
    bool CreateDirectory(const std::string&) override { return false; }
    bool RemoveDirectory(const std::string&) override { return false; }
    std::optional<std::vector<kfw::FindEntry>> FindFiles(const std::string&) override { return std::nullopt; }
    bool FileExists(const std::string&) override { return false; }
    bool GetDiskFreeSpace(const std::string&, uint64_t&) override { return false; }
    bool GetVolumeInformation(const std::string&) override { return false; }
    bool CopyFile(const std::string&, const std::string&, const kfw::CopyProgress&) override { return false; }
    bool FlushVolume(const std::string&) override { return false; }
    uint32_t LastError() override { return 0; }

    uint32_t mask = 0;
    std::map<std::string, kfw::DriveType> types;
    std::vector<std::string> typeQueries;
};

} // namespace devicetest
