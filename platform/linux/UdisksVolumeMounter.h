#pragma once
#include "platform/IVolumeMounter.h"
#include "platform/linux/UdisksMountClient.h"

#include <string>

namespace kfw {

class SdBusLibrary;

// Volumes as udev lists them, mounted through the disk manager (udisks2).
class UdisksVolumeMounter : public IVolumeMounter {
public:
    // `bus` is not owned and must outlive this object.
    explicit UdisksVolumeMounter(const SdBusLibrary& bus, std::string mountInfoPath = "/proc/self/mountinfo");

    std::vector<BlockVolume> Volumes() override;
    MountResult Mount(const BlockVolume& volume, std::string& detail) override;

private:
    UdisksMountClient m_client;
    std::string m_mountInfoPath;
};

} // namespace kfw
