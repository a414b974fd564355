/*
 * Lock and Unlock go as control requests over the owned handle's single connection.
 */
#include "platform/sim/SimVolumeHandle.h"

namespace kfw {

SimVolumeHandle::SimVolumeHandle(std::unique_ptr<SimDeviceHandle> handle) : m_handle(std::move(handle)) {}

bool SimVolumeHandle::Lock() { return m_handle->LockVolume(); }

bool SimVolumeHandle::Unlock() { return m_handle->UnlockVolume(); }

} // namespace kfw
