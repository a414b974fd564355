#pragma once
#include "platform/linux/LinuxDrive.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kfw {

// The drive letters of this machine. C: is always the root filesystem; the
// other letters come from the sources, asked in the order given: the first
// source to claim a letter gets it, later claims of the same letter are
// dropped. Sources are asked on every call, so a volume that goes away loses
// its letter at once.
class DriveTable {
public:
    // The sources are not owned and must outlive the table.
    explicit DriveTable(std::vector<IDriveSource*> sources = {});

    // Every drive, C: first, then by letter.
    std::vector<LinuxDrive> Drives() const;
    // Bit n set: drive 'A'+n exists.
    uint32_t GetLogicalDrives() const;
    std::optional<LinuxDrive> Find(char letter) const;

    // The Unix path a DOS path names; nullopt when it is malformed or its
    // drive does not exist.
    std::optional<std::string> ToUnixPath(const std::string& dosPath) const;

    static LinuxDrive RootDrive();

private:
    std::vector<IDriveSource*> m_sources;
};

} // namespace kfw
