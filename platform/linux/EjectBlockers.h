#pragma once
#include "platform/linux/MountEntry.h"

#include <string>
#include <vector>

namespace kfw {

// What keeps a mounted volume from being unmounted: open files, working or
// root directories and mapped files of any process below the mount point, and
// mounts stacked inside it. Looking is harmless; nothing is unmounted.
class EjectBlockers {
public:
    // Process `ignoredPid` (0: none) is not counted: a lock test leaves out
    // the process asking.
    explicit EjectBlockers(std::string procRoot = "/proc", int ignoredPid = 0);

    // The mount table of this process (<proc>/self/mountinfo).
    std::vector<MountEntry> ReadMounts() const;

    // Descriptions ("pid 123: /media/x/file") of everything that holds
    // `mountPoint`; empty when an unmount would not meet EBUSY.
    std::vector<std::string> Find(const std::string& mountPoint) const;
    bool IsBusy(const std::string& mountPoint) const { return !Find(mountPoint).empty(); }

    static bool IsBelow(const std::string& path, const std::string& mountPoint);

private:
    std::string m_procRoot;
    std::string m_ignoredPid;
};

} // namespace kfw
