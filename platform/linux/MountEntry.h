#pragma once
#include <cstdint>
#include <string>

namespace kfw {

// One line of the mount table, its paths unescaped.
struct MountEntry {
    uint32_t major = 0; // of the mounted device; 0 for pseudo filesystems
    uint32_t minor = 0;
    std::string root; // the folder of the filesystem that is mounted ("/" for all of it)
    std::string mountPoint;
    std::string fsType;
    std::string source; // "/dev/sdb1", "tmpfs"
};

} // namespace kfw
