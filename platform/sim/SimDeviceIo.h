#pragma once
#include "platform/IDeviceIo.h"
#include "platform/linux/LinuxDrive.h"

namespace kfw {

// Device access to the "\\.\X:" paths of the drives one source knows, for
// tools and tests that talk to a virtual recorder without a drive table.
class SimDeviceIo : public IDeviceIo {
public:
    explicit SimDeviceIo(IDriveSource& drives);

    std::unique_ptr<IDeviceHandle> Open(const std::string& devicePath) override;

private:
    IDriveSource& m_drives;
};

} // namespace kfw
