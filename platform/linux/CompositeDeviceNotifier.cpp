/*
 * Presents several device notifiers as one by passing each call on to every non-null part. A
 * registration hands out its own handle, mapped to the list of handles the parts returned in part
 * order. Unregistering then gives each part back exactly the handle it issued.
 */
#include "platform/linux/CompositeDeviceNotifier.h"

#include <algorithm>

namespace kfw {

CompositeDeviceNotifier::CompositeDeviceNotifier(std::vector<IDeviceNotifier*> parts) {
    std::copy_if(parts.begin(), parts.end(), std::back_inserter(m_parts),
                 [](IDeviceNotifier* part) { return part != nullptr; });
}

bool CompositeDeviceNotifier::Start(IMessageLoop& loop) {
    bool any = false;
    // Every part is started even after one succeeds, because the call stands before the || and is
    // never short-circuited.
    for (IDeviceNotifier* part : m_parts) any = part->Start(loop) || any;
    return any;
}

void CompositeDeviceNotifier::Stop() {
    for (IDeviceNotifier* part : m_parts) part->Stop();
}

uintptr_t CompositeDeviceNotifier::RegisterInterface(DeviceInterfaceClass interfaceClass) {
    std::vector<uintptr_t> handles;
    bool any = false;
    for (IDeviceNotifier* part : m_parts) {
        handles.push_back(part->RegisterInterface(interfaceClass));
        any = any || handles.back() != 0;
    }
    if (!any)
        return 0;
    // Handles start at 1, so 0 stays free to mean that no part accepted the class.
    m_registrations[++m_last] = std::move(handles);
    return m_last;
}

void CompositeDeviceNotifier::UnregisterInterface(uintptr_t handle) {
    auto found = m_registrations.find(handle);
    if (found == m_registrations.end())
        return;
    for (size_t i = 0; i < m_parts.size(); ++i) {
        if (found->second[i] != 0)
            m_parts[i]->UnregisterInterface(found->second[i]);
    }
    m_registrations.erase(found);
}

} // namespace kfw
