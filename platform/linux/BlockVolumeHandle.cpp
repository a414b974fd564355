#include "platform/linux/BlockVolumeHandle.h"

#include "platform/linux/EjectBlockers.h"

#include <unistd.h>

namespace kfw {

BlockVolumeHandle::BlockVolumeHandle(int fd, std::string mountPoint, std::string procRoot,
                                     std::function<bool()> canRelease)
    : m_fd(fd),
      m_mountPoint(std::move(mountPoint)),
      m_procRoot(std::move(procRoot)),
      m_canRelease(std::move(canRelease)) {}

BlockVolumeHandle::~BlockVolumeHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BlockVolumeHandle::Lock() {
    // This process's own descriptor (the root directory held here) is not
    // another user of the volume.
    if (m_mountPoint.empty() || EjectBlockers(m_procRoot, static_cast<int>(::getpid())).IsBusy(m_mountPoint))
        return false;
    m_locked = m_canRelease && m_canRelease();
    return m_locked;
}

bool BlockVolumeHandle::Unlock() {
    const bool wasLocked = m_locked;
    m_locked = false;
    return wasLocked;
}

} // namespace kfw
