#pragma once
#include "platform/linux/LinuxDrive.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kfw {

// The drive letters of this machine. C: is always the root filesystem; the
// other letters come from the sources, asked in the order given: the first
// source to claim a letter gets it, later claims of the same letter are
// dropped. The table is built once and kept until a source says it may have
// changed (sources are asked on every call, which costs them a poll or a read
// of a notice queue), so a volume that goes away loses its letter at once
// while a copy of thousands of files does not re-read the mount table for
// each of them.
class DriveTable {
public:
    // The sources are not owned and must outlive the table.
    explicit DriveTable(std::vector<IDriveSource*> sources = {});

    // Every drive, C: first, then by letter.
    std::vector<LinuxDrive> Drives() const;
    // Bit n set: drive 'A'+n exists.
    uint32_t GetLogicalDrives() const;
    std::optional<LinuxDrive> Find(char letter) const;
    // The drives whose letter `source` won.
    std::vector<LinuxDrive> DrivesOf(const IDriveSource& source) const;

    // The Unix path a DOS path names; nullopt when it is malformed or its
    // drive does not exist.
    std::optional<std::string> ToUnixPath(const std::string& dosPath) const;

    static LinuxDrive RootDrive();

private:
    // The current table; the caller holds m_mutex.
    const std::vector<LinuxDrive>& Current() const;
    std::vector<LinuxDrive> Build() const;

    std::vector<IDriveSource*> m_sources;
    mutable std::mutex m_mutex;
    mutable std::optional<std::vector<LinuxDrive>> m_cache;
    // Per source, its change count when the table was last built.
    mutable std::vector<uint64_t> m_seenChanges;
    // The source each letter of the cache came from; null for C: and free letters.
    mutable std::array<const IDriveSource*, 26> m_origin{};
};

} // namespace kfw
