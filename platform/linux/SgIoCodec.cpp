#include "platform/linux/SgIoCodec.h"

#include "platform/Win32Errors.h"
#include "platform/linux/Win32FromErrno.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace kfw {

namespace {
// Host and driver codes of the SCSI mid-layer (include/scsi/scsi.h in the
// kernel); not all of them reach user space headers.
constexpr uint16_t kDidTimeOut = 0x03;
constexpr uint16_t kDriverTimeout = 0x06;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kCommandTerminated = 0x22;
} // namespace

void SgIoCodec::Fill(sg_io_hdr_t& header, const ScsiRequest& request, uint8_t* sense) {
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    switch (request.direction) {
    case ScsiDirection::None: header.dxfer_direction = SG_DXFER_NONE; break;
    case ScsiDirection::FromDevice: header.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case ScsiDirection::ToDevice: header.dxfer_direction = SG_DXFER_TO_DEV; break;
    }
    header.cmd_len = std::min<uint8_t>(request.cdbLength, static_cast<uint8_t>(request.cdb.size()));
    header.cmdp = const_cast<unsigned char*>(request.cdb.data());
    header.mx_sb_len = kSenseSize;
    header.sbp = sense;
    if (request.direction != ScsiDirection::None) {
        header.dxfer_len = request.transferLength;
        header.dxferp = request.buffer;
    }
    // UINT_MAX means "no time-out" to sg; a huge request is clamped below it.
    const uint64_t ms = static_cast<uint64_t>(request.timeoutSeconds) * 1000u;
    header.timeout = static_cast<unsigned>(std::min<uint64_t>(ms, std::numeric_limits<unsigned>::max() - 1));
}

ScsiOutcome SgIoCodec::Classify(const sg_io_hdr_t& header, int ioctlResult, int errorNumber, const uint8_t* sense) {
    ScsiOutcome outcome;
    if (ioctlResult < 0) {
        outcome.call = ScsiCall::OsError;
        outcome.osError = Win32FromErrno(errorNumber);
        return outcome;
    }
    outcome.hostStatus = header.host_status;
    outcome.driverStatus = header.driver_status;
    outcome.scsiStatus = header.status;
    outcome.residual = header.resid > 0 ? static_cast<uint32_t>(header.resid) : 0;

    const uint16_t driverCode = header.driver_status & 0x0f;
    if (header.host_status == kDidTimeOut || driverCode == kDriverTimeout) {
        outcome.call = ScsiCall::Timeout;
    } else if (header.host_status != 0 || (driverCode != 0 && driverCode != kDriverSense)) {
        // The command never got a device answer: a failed send.
        outcome.call = ScsiCall::TransportError;
    } else {
        outcome.call = ScsiCall::Completed;
    }

    const bool carriesSense =
        header.status == kCheckCondition || header.status == kCommandTerminated || driverCode == kDriverSense;
    if (outcome.call == ScsiCall::Completed && carriesSense && sense != nullptr) {
        outcome.senseLength = std::min<uint8_t>(header.sb_len_wr, kSenseSize);
        std::memcpy(outcome.sense.data(), sense, outcome.senseLength);
    }
    return outcome;
}

uint32_t SgIoCodec::Win32FromErrno(int errorNumber) {
    switch (errorNumber) {
    // What SG_IO says about a malformed request: a short CDB, a transfer
    // beyond the host's limit, a bad pointer, a node that is no sg node.
    case EFAULT:
    case ENOTTY:
    case EMSGSIZE:
    case EOVERFLOW: return win32::kInvalidParameter;
    default: return kfw::Win32FromErrno(errorNumber);
    }
}

} // namespace kfw
