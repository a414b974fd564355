/*
 * Tracks which interface classes have live registrations and posts device-change messages only for
 * those classes. Registrations are kept per handle, so a class stays wanted until every one of its
 * handles is unregistered.
 */
#include "platform/linux/DeviceInterfaceRegistry.h"

#include "platform/IMessageLoop.h"

namespace kfw {

uintptr_t DeviceInterfaceRegistry::Register(DeviceInterfaceClass interfaceClass) {
    if (interfaceClass != DeviceInterfaceClass::UsbDevice && interfaceClass != DeviceInterfaceClass::Disk &&
        interfaceClass != DeviceInterfaceClass::BlockMedium)
        return 0;
    // Handles count up from 1 and are never reused, so 0 stays the refusal value. Registering the
    // same class twice gives two separate handles.
    m_registered[++m_last] = interfaceClass;
    return m_last;
}

void DeviceInterfaceRegistry::Unregister(uintptr_t handle) { m_registered.erase(handle); }

bool DeviceInterfaceRegistry::Wanted(DeviceInterfaceClass interfaceClass) const {
    for (const auto& [handle, registered] : m_registered) {
        if (registered == interfaceClass)
            return true;
    }
    return false;
}

void DeviceInterfaceRegistry::Post(IMessageLoop& loop, uintptr_t event, DeviceInterfaceClass interfaceClass) const {
    if (!Wanted(interfaceClass))
        return;
    DeviceTarget target;
    target.kind = DeviceTargetKind::DeviceInterface;
    target.interfaceClass = interfaceClass;
    loop.Post(kWmDeviceChange, event, EncodeDeviceTarget(target));
}

} // namespace kfw
