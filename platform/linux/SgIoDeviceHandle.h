#pragma once
#include "platform/IDeviceIo.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kfw {

// An open SCSI generic node (/dev/sgN) of the disk behind a drive letter.
class SgIoDeviceHandle : public IDeviceHandle {
public:
    // Takes ownership of `fd`.
    SgIoDeviceHandle(int fd, std::optional<uint32_t> diskNumber);
    ~SgIoDeviceHandle() override;
    SgIoDeviceHandle(const SgIoDeviceHandle&) = delete;
    SgIoDeviceHandle& operator=(const SgIoDeviceHandle&) = delete;

    ScsiOutcome Send(const ScsiRequest& request) override;
    std::optional<uint32_t> GetDiskNumber() override;

private:
    int m_fd;
    std::optional<uint32_t> m_diskNumber;
};

} // namespace kfw
