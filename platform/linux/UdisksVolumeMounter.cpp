/*
 * Implements IVolumeMounter by listing volumes with UdevBlockVolumes and mounting each one through
 * UdisksMountClient by its device number alone.
 */
#include "platform/linux/UdisksVolumeMounter.h"

#include "platform/linux/UdevBlockVolumes.h"

namespace kfw {

UdisksVolumeMounter::UdisksVolumeMounter(const SdBusLibrary& bus, std::string mountInfoPath)
    : m_client(bus), m_mountInfoPath(std::move(mountInfoPath)) {}

// Only the mountinfo path is passed on; the sysfs root keeps its default.
std::vector<BlockVolume> UdisksVolumeMounter::Volumes() { return UdevBlockVolumes::List(m_mountInfoPath); }

MountResult UdisksVolumeMounter::Mount(const BlockVolume& volume, std::string& detail) {
    return m_client.Mount(volume.major, volume.minor, detail);
}

} // namespace kfw
