#pragma once
#include "platform/IVolumeMounter.h"

#include <cstdint>
#include <string>

namespace kfw {

class SdBusLibrary;

// Asks the disk manager service (udisks2) on the system bus to mount the
// filesystem of a block device, found among the service's block objects by
// its device number (the service's object names follow the kernel's names,
// which a replugged device need not keep). Options are an empty dictionary,
// as for the ejection: the service picks the place (/media/<user>/<label>)
// and the mount options a desktop would get. The bus is the one
// DBUS_SYSTEM_BUS_ADDRESS names, when set; one connection per request.
class UdisksMountClient {
public:
    explicit UdisksMountClient(const SdBusLibrary& bus);

    // `detail`: the mount point, or the service's error.
    MountResult Mount(uint32_t major, uint32_t minor, std::string& detail) const;

private:
    const SdBusLibrary& m_bus;
};

} // namespace kfw
