#pragma once
#include "package/CFwUpBaseFwInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace kfw {
class IFileSystem;
}
class CProfileReader;

// The descriptor's firmware entries in section order (index 0 = "FIRMWARE").
// The run consults only the first.
using FwInfoList = std::vector<std::unique_ptr<CFwUpBaseFwInfo>>;

// Counts the sections FIRMWARE, FIRMWARE2, ... (exact spelling, up to the
// first gap, at least one) and appends one read entry per section.
void LoadFirmwareEntries(CProfileReader& reader, FwInfoList& list);
void LoadFirmwareEntries(kfw::IFileSystem& files, const std::string& iniPath, FwInfoList& list);
