/*
 * Answers drive questions from the Description read out of the volume's entry. Every SCSI handle,
 * volume handle and eject opens its own fresh socket connection to the volume's endpoint.
 */
#include "platform/sim/SimVolumeBackend.h"

#include "platform/sim/SimDeviceHandle.h"
#include "platform/sim/SimVolumeHandle.h"

namespace kfw {

SimVolumeBackend::SimVolumeBackend(Description description) : m_description(std::move(description)) {}

std::string SimVolumeBackend::Identity() const { return "sim " + m_description.entry; }

std::unique_ptr<IDeviceHandle> SimVolumeBackend::OpenScsi() const {
    return SimDeviceHandle::Connect(m_description.endpoint);
}

std::optional<uint32_t> SimVolumeBackend::DiskNumber() const { return m_description.diskNumber; }

UsbIds SimVolumeBackend::Usb() const { return m_description.usb; }

std::unique_ptr<IVolumeHandle> SimVolumeBackend::OpenVolume() const {
    auto handle = SimDeviceHandle::Connect(m_description.endpoint);
    // A volume handle exists only while the endpoint accepts a connection.
    if (!handle)
        return nullptr;
    return std::make_unique<SimVolumeHandle>(std::move(handle));
}

bool SimVolumeBackend::Eject() const {
    // The connection lasts only for this one request; false when nothing listens or the recorder
    // refuses.
    auto handle = SimDeviceHandle::Connect(m_description.endpoint);
    return handle && handle->Eject();
}

bool SimVolumeBackend::DeviceGone() const { return false; }

bool SimVolumeBackend::MediumPresent() const { return true; }

} // namespace kfw
