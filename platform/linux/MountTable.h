#pragma once
#include "platform/linux/MountEntry.h"

#include <string>
#include <string_view>
#include <vector>

namespace kfw {

// The mount table of a process as the kernel writes it (mountinfo), read in
// one place for everyone who needs it: the drive letters, the ejection and
// the lock test.
class MountTable {
public:
    // Every well-formed line of the file at `mountInfoPath`, in file order;
    // empty when the file cannot be read.
    static std::vector<MountEntry> Read(const std::string& mountInfoPath);

    // One line; false for a line that is not one.
    static bool ParseLine(std::string_view line, MountEntry& entry);

    // mountinfo writes space, tab, newline and backslash as \ooo.
    static std::string Unescape(std::string_view field);
};

} // namespace kfw
