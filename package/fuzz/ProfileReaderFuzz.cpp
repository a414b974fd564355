// Descriptor text of any shape through the profile reader and the firmware
// entry loading, with small section-name buffers to exercise the cut list.
#include "package/FwInfoList.h"
#include "package/ProfileReader.h"
#include "platform/IFileSystem.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A file system holding one file: every path reads back the fuzz bytes and exists, while writing,
// listing and volume calls fail or return nothing.
class OneFile : public kfw::IFileSystem {
public:
    std::vector<uint8_t> bytes;
    std::string GetTempPath() override { return "C:\\Temp\\"; }
    std::unique_ptr<kfw::IWritableFile> CreateFile(const std::string&) override { return nullptr; }
    std::optional<std::vector<uint8_t>> ReadFile(const std::string&) override { return bytes; }
    bool DeleteFile(const std::string&) override { return false; }
    bool CreateDirectory(const std::string&) override { return false; }
    bool RemoveDirectory(const std::string&) override { return false; }
    std::optional<std::vector<kfw::FindEntry>> FindFiles(const std::string&) override { return std::nullopt; }
    bool FileExists(const std::string&) override { return true; }
    bool GetDiskFreeSpace(const std::string&, uint64_t&) override { return false; }
    bool GetVolumeInformation(const std::string&) override { return false; }
    bool CopyFile(const std::string&, const std::string&, const kfw::CopyProgress&) override { return false; }
    bool FlushVolume(const std::string&) override { return false; }
    uint32_t GetLogicalDrives() override { return 0; }
    kfw::DriveType GetDriveType(const std::string&) override { return kfw::DriveType::Unknown; }
    uint32_t LastError() override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OneFile files;
    files.bytes.assign(data, data + size);
    CProfileReader reader(files, "C:\\Temp\\FwUpDate.ini");

    // Sizes 0 to 3 reach the early returns and the cut branch with almost no room; 64 usually
    // holds the whole list.
    for (uint32_t bufferSize : {0u, 1u, 2u, 3u, 7u, 64u}) {
        // One guard byte past the stated size catches any write beyond it.
        std::vector<char> buffer(bufferSize + 1, '\x7f');
        const uint32_t length = reader.GetPrivateProfileSectionNames(buffer.data(), bufferSize);
        // For any nonzero size the result must lie inside the buffer and index a NUL.
        if (bufferSize > 0 && (length >= bufferSize || buffer[length] != '\0'))
            __builtin_trap();
        if (buffer[bufferSize] != '\x7f')
            __builtin_trap();
    }
    // Five bytes take the default "1.00" whole and force longer values to be cut.
    char value[5];
    const uint32_t copied = reader.GetPrivateProfileString("FIRMWARE", "Version", "1.00", value, sizeof value);
    if (copied >= sizeof value || value[copied] != '\0')
        __builtin_trap();
    // The result is unchecked; the call only has to run on any text.
    reader.GetPrivateProfileInt("RESOURCE", "IdBinStringTable", 0);

    FwInfoList list;
    LoadFirmwareEntries(reader, list);
    // Loading must yield at least one entry, however few sections the text has.
    if (list.empty())
        __builtin_trap();
    std::vector<std::string> models;
    // The entries' accessors are run on whatever the text held; their results are not checked.
    for (const auto& entry : list) {
        entry->GetTargetModels(models);
        entry->GetVersionText();
    }
    return 0;
}
