#pragma once
#include "platform/IDeviceIo.h"
#include "platform/linux/LinuxDrive.h"

namespace kfw {

// Device access to the volumes of a virtual recorder. The dispatching device
// adapter calls OpenVolume for drives backed by a SimVolume; on its own the
// class serves "\\.\X:" paths of the drives one source knows.
class SimDeviceIo : public IDeviceIo {
public:
    explicit SimDeviceIo(IDriveSource& drives);

    // Connects to the drive's endpoint; null when the drive is not a sim
    // volume or nothing answers there (the volume went away).
    static std::unique_ptr<IDeviceHandle> OpenVolume(const LinuxDrive& drive);

    std::unique_ptr<IDeviceHandle> Open(const std::string& devicePath) override;

private:
    IDriveSource& m_drives;
};

} // namespace kfw
