#include "platform/linux/BlockDeviceBackend.h"

#include "platform/linux/BlockMedium.h"
#include "platform/linux/BlockVolumeHandle.h"
#include "platform/linux/SgIoDeviceHandle.h"
#include "platform/linux/SysfsTopology.h"

#include <fcntl.h>

namespace kfw {

BlockDeviceBackend::BlockDeviceBackend(uint32_t major, uint32_t minor, std::string mountPoint,
                                       std::shared_ptr<const BlockDeviceEnvironment> environment)
    : m_major(major),
      m_minor(minor),
      m_mountPoint(std::move(mountPoint)),
      m_environment(environment ? std::move(environment)
                                : std::make_shared<const BlockDeviceEnvironment>(BlockDeviceEnvironment::System())) {}

std::string BlockDeviceBackend::Identity() const {
    return "block " + std::to_string(m_major) + ':' + std::to_string(m_minor) + ' ' + m_mountPoint;
}

std::unique_ptr<IDeviceHandle> BlockDeviceBackend::OpenScsi() const {
    const SysfsTopology topology(m_environment->sysfsRoot, m_environment->devRoot);
    const auto disk = topology.Describe(m_major, m_minor);
    if (!disk || disk->sgDevNode.empty())
        return nullptr;
    // The generic node, not /dev/sdX: sd lets vendor opcodes through only
    // with CAP_SYS_RAWIO and a partition refuses SG_IO. O_NONBLOCK keeps an
    // empty card slot from failing the open.
    const int fd = ::open(disk->sgDevNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<SgIoDeviceHandle>(fd, disk->diskNumber);
}

std::optional<uint32_t> BlockDeviceBackend::DiskNumber() const {
    const auto disk = SysfsTopology(m_environment->sysfsRoot, m_environment->devRoot).Describe(m_major, m_minor);
    return disk ? disk->diskNumber : std::nullopt;
}

UsbIds BlockDeviceBackend::Usb() const {
    const auto disk = SysfsTopology(m_environment->sysfsRoot, m_environment->devRoot).Describe(m_major, m_minor);
    if (!disk || !disk->usb)
        return {};
    return UsbIds{disk->usb->vendorId, disk->usb->productId};
}

std::unique_ptr<IVolumeHandle> BlockDeviceBackend::OpenVolume() const {
    const int fd = ::open(m_mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<BlockVolumeHandle>(fd, m_mountPoint, m_environment->procRoot, m_environment->canRelease);
}

bool BlockDeviceBackend::Eject() const {
    return EjectProcedure(m_environment->eject, m_environment->sysfsRoot, m_environment->procRoot)
        .Run(m_major, m_minor);
}

bool BlockDeviceBackend::DeviceGone() const {
    // Device number 0 names no block device: nothing to look after.
    return m_major != 0 && !BlockMedium(m_environment->sysfsRoot, m_environment->devRoot).Exists(m_major, m_minor);
}

bool BlockDeviceBackend::MediumPresent() const {
    // A recorder that drops its medium keeps the mount (and a card reader its
    // device), but the medium is gone: look at it rather than at the mount.
    return m_major == 0 || BlockMedium(m_environment->sysfsRoot, m_environment->devRoot).Probe(m_major, m_minor) ==
                               BlockMedium::State::Present;
}

bool BlockDeviceBackend::Answers() const {
    return m_major == 0 || BlockMedium(m_environment->sysfsRoot, m_environment->devRoot).Answers(m_major, m_minor);
}

} // namespace kfw
