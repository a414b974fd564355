#pragma once
#include "platform/IDeviceNotifier.h"

#include <map>
#include <vector>

namespace kfw {

// Several sources of device changes as one (the machine's and those of any
// other drive source). Each part posts to the same loop.
class CompositeDeviceNotifier : public IDeviceNotifier {
public:
    // The parts are not owned; null parts are left out.
    explicit CompositeDeviceNotifier(std::vector<IDeviceNotifier*> parts);

    // True when at least one part watches something.
    bool Start(IMessageLoop& loop) override;
    void Stop() override;
    uintptr_t RegisterInterface(DeviceInterfaceClass interfaceClass) override;
    void UnregisterInterface(uintptr_t handle) override;

private:
    std::vector<IDeviceNotifier*> m_parts;
    // Our handle -> each part's handle (0 where a part refused).
    std::map<uintptr_t, std::vector<uintptr_t>> m_registrations;
    uintptr_t m_last = 0;
};

} // namespace kfw
