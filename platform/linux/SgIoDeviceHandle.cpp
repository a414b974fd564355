/*
 * Sends SCSI commands through an owned sg node descriptor. Send checks the request, lets SgIoCodec
 * fill the header, issues SG_IO and hands the result to SgIoCodec::Classify.
 */
#include "platform/linux/SgIoDeviceHandle.h"

#include "platform/Win32Errors.h"
#include "platform/linux/SgIoCodec.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kfw {

SgIoDeviceHandle::SgIoDeviceHandle(int fd, std::optional<uint32_t> diskNumber) : m_fd(fd), m_diskNumber(diskNumber) {}

SgIoDeviceHandle::~SgIoDeviceHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

ScsiOutcome SgIoDeviceHandle::Send(const ScsiRequest& request) {
    ScsiOutcome refused;
    refused.call = ScsiCall::OsError;
    refused.osError = win32::kInvalidParameter;
    // A CDB length of zero or beyond the array, or data to move with no buffer, is refused as an
    // invalid parameter without touching the device.
    if (request.cdbLength == 0 || request.cdbLength > request.cdb.size())
        return refused;
    if (request.direction != ScsiDirection::None && request.transferLength > 0 && request.buffer == nullptr)
        return refused;

    uint8_t sense[SgIoCodec::kSenseSize] = {};
    sg_io_hdr_t header;
    SgIoCodec::Fill(header, request, sense);
    int result;
    do {
        result = ::ioctl(m_fd, SG_IO, &header);
    } while (result < 0 && errno == EINTR);
    return SgIoCodec::Classify(header, result, result < 0 ? errno : 0, sense);
}

std::optional<uint32_t> SgIoDeviceHandle::GetDiskNumber() { return m_diskNumber; }

} // namespace kfw
