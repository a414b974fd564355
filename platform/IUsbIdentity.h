#pragma once
#include <cstdint>
#include <string>

namespace kfw {

struct UsbIds {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// The USB device behind a drive ("E:"). Its removal is IVolumeControl's.
class IUsbIdentity {
public:
    virtual ~IUsbIdentity() = default;
    // Both 0 when unknown or the drive is not a USB drive.
    virtual UsbIds Resolve(const std::string& drive) = 0;
};

} // namespace kfw
