#pragma once
#include "platform/IVolumeControl.h"
#include "platform/sim/SimDeviceHandle.h"

#include <memory>

namespace kfw {

// A virtual recorder's volume held open for a lock test: the recorder
// decides over the volume's endpoint.
class SimVolumeHandle : public IVolumeHandle {
public:
    explicit SimVolumeHandle(std::unique_ptr<SimDeviceHandle> handle);

    bool Lock() override;
    bool Unlock() override;

private:
    std::unique_ptr<SimDeviceHandle> m_handle;
};

} // namespace kfw
