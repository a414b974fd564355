/*
 * Builds the descriptor's firmware entry list through a CProfileReader. The section names come
 * back as one NUL-separated list, which is read into a set with a buffer grown until the list is
 * no longer cut. Consecutive names from SectionName(0) upward are then counted, and one
 * CFwUpBaseFwInfo is read per index and appended. At least one entry is always appended.
 */
#include "package/FwInfoList.h"

#include "package/ProfileReader.h"

#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr uint32_t kSectionBufferStep = 1024;

std::set<std::string> ReadSectionNames(CProfileReader& reader) {
    std::vector<char> buffer(kSectionBufferStep);
    uint32_t length = reader.GetPrivateProfileSectionNames(buffer.data(), static_cast<uint32_t>(buffer.size()));
    // A result of size - 2 is the reader's sign of a cut list.
    while (length == buffer.size() - 2) {
        // A whole list that happens to end at size - 2 also takes one more round; the bigger
        // buffer then returns it uncut.
        buffer.resize(buffer.size() + kSectionBufferStep);
        length = reader.GetPrivateProfileSectionNames(buffer.data(), static_cast<uint32_t>(buffer.size()));
    }

    std::set<std::string> names;
    size_t pos = 0;
    while (pos < length && buffer[pos] != '\0') {
        const size_t nameLength = std::strlen(buffer.data() + pos);
        names.emplace(buffer.data() + pos, nameLength);
        pos += nameLength + 1;
    }
    return names;
}

} // namespace

void LoadFirmwareEntries(CProfileReader& reader, FwInfoList& list) {
    // Counting is case-sensitive although the values are then read
    // regardless of case: "[Firmware]" alone still yields one entry.
    const std::set<std::string> names = ReadSectionNames(reader);
    int count = 0;
    while (names.count(CFwUpBaseFwInfo::SectionName(count)) != 0) ++count;
    // Index 0 is read even when no section matched.
    if (count == 0)
        count = 1;

    for (int index = 0; index < count; ++index) {
        auto entry = std::make_unique<CFwUpBaseFwInfo>();
        entry->ReadEntry(reader, index);
        list.push_back(std::move(entry));
    }
}

void LoadFirmwareEntries(kfw::IFileSystem& files, const std::string& iniPath, FwInfoList& list) {
    CProfileReader reader(files, iniPath);
    LoadFirmwareEntries(reader, list);
}
