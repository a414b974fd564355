#pragma once
#include "platform/IDeviceIo.h"
#include "platform/linux/EjectBlockers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kfw {

// An open SCSI generic node (/dev/sgN) of the disk behind a drive letter.
class SgIoDeviceHandle : public IDeviceHandle {
public:
    // Takes ownership of `fd`. `mountPoint` is the volume the drive letter
    // names; the lock checks who holds it.
    SgIoDeviceHandle(int fd, std::optional<uint32_t> diskNumber, std::string mountPoint,
                     EjectBlockers blockers);
    ~SgIoDeviceHandle() override;
    SgIoDeviceHandle(const SgIoDeviceHandle&) = delete;
    SgIoDeviceHandle& operator=(const SgIoDeviceHandle&) = delete;

    ScsiOutcome Send(const ScsiRequest& request) override;
    std::optional<uint32_t> GetDiskNumber() override;
    // Linux has no volume lock that keeps other processes out. The lock is
    // granted when nothing holds the volume (an unmount would not meet
    // EBUSY); nothing is unmounted here, the ejection does that.
    bool LockVolume() override;
    bool UnlockVolume() override;

private:
    int m_fd;
    std::optional<uint32_t> m_diskNumber;
    std::string m_mountPoint;
    EjectBlockers m_blockers;
    bool m_locked = false;
};

} // namespace kfw
