#pragma once
#include "platform/IVolumeControl.h"

#include <functional>
#include <string>

namespace kfw {

// A mounted volume held open by its root directory: the open touches the
// file system, so a volume that is slow to answer is slow to open. Linux has
// no volume lock that keeps other processes out: the lock is granted when no
// process other than this one holds a file, a working or root directory or a
// mapping below the mount point, nothing is mounted inside it, and this
// process may release it. Nothing is unmounted here; the ejection does that.
class BlockVolumeHandle : public IVolumeHandle {
public:
    // Takes ownership of `fd`.
    BlockVolumeHandle(int fd, std::string mountPoint, std::string procRoot, std::function<bool()> canRelease);
    ~BlockVolumeHandle() override;
    BlockVolumeHandle(const BlockVolumeHandle&) = delete;
    BlockVolumeHandle& operator=(const BlockVolumeHandle&) = delete;

    bool Lock() override;
    bool Unlock() override;

private:
    int m_fd;
    std::string m_mountPoint;
    std::string m_procRoot;
    std::function<bool()> m_canRelease;
    bool m_locked = false;
};

} // namespace kfw
