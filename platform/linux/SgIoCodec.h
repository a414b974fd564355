#pragma once
#include "platform/IDeviceIo.h"

#include <scsi/sg.h>

#include <cstdint>

namespace kfw {

// Turns a ScsiRequest into an sg_io_hdr (version 3) and the header the
// kernel hands back into a ScsiOutcome.
class SgIoCodec {
public:
    static constexpr uint8_t kSenseSize = 32;

    // Leaves `header` pointing at the request's CDB and buffer and at `sense`
    // (kSenseSize bytes): all three must outlive the ioctl.
    static void Fill(sg_io_hdr_t& header, const ScsiRequest& request, uint8_t* sense);

    // `ioctlResult` and `errorNumber` are what ioctl(SG_IO) returned and left
    // in errno; `sense` is the buffer passed to Fill.
    static ScsiOutcome Classify(const sg_io_hdr_t& header, int ioctlResult, int errorNumber, const uint8_t* sense);

    static uint32_t Win32FromErrno(int errorNumber);
};

} // namespace kfw
