#pragma once
#include "platform/IUsbIdentity.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kfw {

struct UdevUsbDevice {
    UsbIds ids;
    std::string sysPath;
};

// The USB device above a block device, as libudev sees it (sysfs; no udevd
// needed).
class UdevUsbLookup {
public:
    static std::optional<UdevUsbDevice> Find(uint32_t major, uint32_t minor);
};

} // namespace kfw
