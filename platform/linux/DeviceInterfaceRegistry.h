#pragma once
#include "platform/IDeviceNotifier.h"

#include <cstdint>
#include <map>

namespace kfw {

// Which device-interface classes a window asked to hear about: a class
// counts while at least one of its registrations remains.
class DeviceInterfaceRegistry {
public:
    // 0 for a class that cannot be watched (Other).
    uintptr_t Register(DeviceInterfaceClass interfaceClass);
    void Unregister(uintptr_t handle);
    bool Wanted(DeviceInterfaceClass interfaceClass) const;
    // Posts an interface arrival or removal to `loop` when its class is wanted.
    void Post(IMessageLoop& loop, uintptr_t event, DeviceInterfaceClass interfaceClass) const;

private:
    std::map<uintptr_t, DeviceInterfaceClass> m_registered;
    uintptr_t m_last = 0;
};

} // namespace kfw
